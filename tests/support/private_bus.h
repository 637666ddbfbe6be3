#pragma once
// A private D-Bus session bus for the whole test program (GLib's test bus), so single-instance
// tests never meet a launcher of the real session.
#include <gio/gio.h>
#include <gtest/gtest.h>

namespace tw::test {

class PrivateBus : public ::testing::Environment {
 public:
  void SetUp() override {
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus_);
  }
  void TearDown() override {
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
  }

 private:
  GTestDBus* bus_ = nullptr;
};

}  // namespace tw::test
