/*
 * Makes one launcher process per session own a bus name on the D-Bus session bus. claim opens a
 * private session-bus connection and registers an object whose single method takes an argument
 * list and a working folder. It then requests the name without queueing. When the name is granted,
 * a service thread runs a main loop on the object's own context and receives later starts. When
 * another process holds the name, this start is sent to that process's method and the instance is
 * marked as handed over. Starts that arrive before on_second_start sets a callback wait in
 * pending, under the mutex, until it is set.
 */
#include "shell/single_instance.h"

#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <thread>
#include <utility>

namespace tw::shell {
namespace {

constexpr const char* kMethod = "SecondStart";
// Bounds each synchronous bus call made while handing over, checking a caller or releasing the
// name. A stuck peer therefore holds this process for at most ten seconds per call.
constexpr int kHandOverTimeoutMs = 10000;
// Each round requests the name and, if refused, hands over. A round repeats only when the
// hand-over fails, for example because the owner quit between the request and the call.
constexpr int kClaimAttempts = 3;
// org.freedesktop.DBus.RequestName: flag and replies.
constexpr guint32 kDoNotQueue = 4;
constexpr guint32 kPrimaryOwner = 1;
constexpr guint32 kAlreadyOwner = 4;

// Object paths allow only letters, digits and '_' between slashes. For example,
// "com.example.my-app" becomes "/com/example/my_app". The owner and the handing-over side both
// derive the same path from the identity.
std::string object_path_for(const std::string& identity) {
  std::string path = "/" + identity;
  std::replace(path.begin(), path.end(), '.', '/');
  std::replace(path.begin(), path.end(), '-', '_');
  return path;
}

std::string interface_for(const std::string& identity) {
  return identity + ".SingleInstance";
}

// The method's arguments are byte strings ('aay' and 'ay'), not D-Bus strings, so arguments and
// folders that are not valid UTF-8 still pass.
std::string introspection_xml(const std::string& interface) {
  return "<node><interface name='" + interface + "'><method name='" + kMethod +
         "'><arg type='aay' name='args' direction='in'/><arg type='ay' name='cwd' "
         "direction='in'/></method></interface></node>";
}

// Takes ownership of the error and frees it. A null error gives a fallback text.
std::string take_error(GError* error) {
  std::string text = error && error->message ? error->message : "unknown D-Bus error";
  if (error) g_error_free(error);
  return text;
}

struct VariantDeleter {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantDeleter>;

}  // namespace

struct SingleInstance::Impl {
  using Start = std::pair<std::vector<std::string>, std::string>;

  std::string identity;
  // This connection is private to the instance: it is closed and unreferenced in the destructor.
  GDBusConnection* connection = nullptr;
  // The context is used only by the service thread's loop; method calls on the object are
  // dispatched here.
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  GDBusNodeInfo* node = nullptr;
  // 0 means no object is registered, either because registration never happened or because it was
  // undone after a hand-over.
  guint registration = 0;
  std::thread thread;

  // Guards callback and pending, which are shared between the service thread and the caller of
  // on_second_start.
  std::mutex mutex;
  SecondStart callback;
  std::vector<Start> pending;

  ~Impl() {
    if (registration) g_dbus_connection_unregister_object(connection, registration);
    if (loop) {
      // Quit from inside the loop: a quit before the thread entered g_main_loop_run is lost.
      g_main_context_invoke(
          context,
          [](gpointer l) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(l));
            return G_SOURCE_REMOVE;
          },
          loop);
      // Joined before the loop is unreferenced, so the thread never runs on a freed loop.
      if (thread.joinable()) thread.join();
      g_main_loop_unref(loop);
    }
    if (connection) {
      // Released before the connection goes, so a launcher started right after this one (a
      // restart) finds the name free rather than held by a connection the bus has yet to drop.
      if (loop) {
        GVariant* reply = g_dbus_connection_call_sync(
            connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "ReleaseName", g_variant_new("(s)", identity.c_str()), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, kHandOverTimeoutMs, nullptr, nullptr);
        if (reply) g_variant_unref(reply);
      }
      g_dbus_connection_close_sync(connection, nullptr, nullptr);
      g_object_unref(connection);
    }
    if (node) g_dbus_node_info_unref(node);
    if (context) g_main_context_unref(context);
  }

  // On the service thread: a start is delivered now, or kept until a callback is set.
  void deliver(Start start) {
    // The callback is copied under the lock and called outside it. A callback that calls
    // on_second_start therefore does not block on the mutex.
    SecondStart cb;
    {
      std::lock_guard lock(mutex);
      if (!callback) {
        pending.push_back(std::move(start));
        return;
      }
      cb = callback;
    }
    cb(std::move(start.first), std::move(start.second));
  }

  // Only a process of the same user may hand over (the session bus normally ensures it; this
  // does not rely on the bus's policy).
  bool sender_is_this_user(const char* sender) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetConnectionUnixUser", g_variant_new("(s)", sender), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, kHandOverTimeoutMs, nullptr, &error);
    if (!reply) {
      g_clear_error(&error);
      return false;
    }
    guint32 uid = 0;
    g_variant_get(reply, "(u)", &uid);
    g_variant_unref(reply);
    return uid == ::getuid();
  }

  static void on_method_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                             const gchar* method, GVariant* parameters,
                             GDBusMethodInvocation* invocation, gpointer self_ptr) {
    auto* self = static_cast<Impl*>(self_ptr);
    // Any method other than SecondStart is answered with an error and delivers nothing.
    if (g_strcmp0(method, kMethod) != 0) {
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                            "unknown method");
      return;
    }
    if (!self->sender_is_this_user(sender)) {
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED,
                                            "another user's process");
      return;
    }
    // Child 0 is the argument list and child 1 the working folder, matching the order in the
    // introspection data.
    VariantPtr args_v(g_variant_get_child_value(parameters, 0));
    VariantPtr cwd_v(g_variant_get_child_value(parameters, 1));
    Start start;
    gsize count = 0;
    // The returned array points into the variant's data. The strings are copied before args_v
    // goes, and g_free releases only the array.
    const gchar** args = g_variant_get_bytestring_array(args_v.get(), &count);
    for (gsize i = 0; i < count; ++i) start.first.emplace_back(args[i]);
    g_free(args);
    start.second = g_variant_get_bytestring(cwd_v.get());
    // Answer first so the second start can end at once, then hand the start on.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    self->deliver(std::move(start));
  }

  // Returns the bus's reply code for the request; a failed call becomes an error. A timeout of -1
  // uses the connection's default.
  Result<guint32> request_name() {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", identity.c_str(), kDoNotQueue), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (!reply) return fail(take_error(error));
    guint32 code = 0;
    g_variant_get(reply, "(u)", &code);
    g_variant_unref(reply);
    return code;
  }

  Status hand_over(const std::vector<std::string>& args, const std::string& cwd) {
    // The array must end with a null pointer, because the length -1 passed below means "up to the
    // null".
    std::vector<const gchar*> strv;
    for (const auto& a : args) strv.push_back(a.c_str());
    strv.push_back(nullptr);
    GVariant* params = g_variant_new("(@aay@ay)", g_variant_new_bytestring_array(strv.data(), -1),
                                     g_variant_new_bytestring(cwd.c_str()));
    GError* error = nullptr;
    // NO_AUTO_START keeps the bus from launching a service for the name; only a running owner can
    // answer.
    GVariant* reply = g_dbus_connection_call_sync(
        connection, identity.c_str(), object_path_for(identity).c_str(),
        interface_for(identity).c_str(), kMethod, params, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
        kHandOverTimeoutMs, nullptr, &error);
    if (!reply) return fail(take_error(error));
    g_variant_unref(reply);
    return {};
  }
};

// Order matters: the object is registered before the name is requested. If the name is granted, a
// hand-over from another start can be dispatched as soon as the loop runs.
Result<std::unique_ptr<SingleInstance>> SingleInstance::claim(const std::string& identity,
                                                              const std::vector<std::string>& args,
                                                              const std::string& cwd, Role& role) {
  auto impl = std::make_unique<Impl>();
  impl->identity = identity;
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  // Without a session-bus address the whole claim fails, and the caller runs alone.
  if (!address) return fail(take_error(error));
  // A connection of its own, so that closing it releases the name whatever else uses the bus.
  impl->connection = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_free(address);
  if (!impl->connection) return fail(take_error(error));
  // With exit-on-close left on, a connection closed by the bus would end the whole process.
  g_dbus_connection_set_exit_on_close(impl->connection, FALSE);

  // Method calls are dispatched in the context that is the thread default at registration: the
  // service thread's own.
  impl->context = g_main_context_new();
  impl->node =
      g_dbus_node_info_new_for_xml(introspection_xml(interface_for(identity)).c_str(), &error);
  if (!impl->node) return fail(take_error(error));
  // The vtable is static because the registration keeps a pointer to it for as long as the object
  // stays registered.
  static const GDBusInterfaceVTable vtable = {&Impl::on_method_call, nullptr, nullptr, {}};
  // Pushed only around the registration, so the calling thread's default context is unchanged
  // afterwards.
  g_main_context_push_thread_default(impl->context);
  impl->registration = g_dbus_connection_register_object(
      impl->connection, object_path_for(identity).c_str(), impl->node->interfaces[0], &vtable,
      impl.get(), nullptr, &error);
  g_main_context_pop_thread_default(impl->context);
  if (!impl->registration) return fail(take_error(error));

  std::string last_error;
  for (int attempt = 0; attempt < kClaimAttempts; ++attempt) {
    auto code = impl->request_name();
    if (!code) return fail(code.take_error());
    if (*code == kPrimaryOwner || *code == kAlreadyOwner) {
      impl->loop = g_main_loop_new(impl->context, FALSE);
      Impl* raw = impl.get();
      // The thread holds a raw pointer. Impl outlives the thread because its destructor joins the
      // thread before anything is freed.
      impl->thread = std::thread([raw] {
        g_main_context_push_thread_default(raw->context);
        g_main_loop_run(raw->loop);
        g_main_context_pop_thread_default(raw->context);
      });
      role = Role::Primary;
      return std::unique_ptr<SingleInstance>(new SingleInstance(std::move(impl)));
    }
    // Another process owns the name: hand over. When it went away meanwhile, try to own it.
    auto handed = impl->hand_over(args, cwd);
    if (handed) {
      // After a hand-over this process receives no starts. The registration id is cleared so the
      // destructor does not unregister twice.
      g_dbus_connection_unregister_object(impl->connection, impl->registration);
      impl->registration = 0;
      role = Role::HandedOver;
      return std::unique_ptr<SingleInstance>(new SingleInstance(std::move(impl)));
    }
    // Only the last round's error reaches the final message.
    last_error = handed.error();
  }
  // Reached after three rounds in which the name was refused and the hand-over failed.
  return fail("could not hand over to the running launcher: " + last_error);
}

SingleInstance::SingleInstance(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SingleInstance::~SingleInstance() = default;

void SingleInstance::on_second_start(SecondStart callback) {
  // Pending starts are swapped out under the lock. Any start arriving after this goes straight to
  // the new callback through deliver.
  std::vector<Impl::Start> kept;
  {
    std::lock_guard lock(impl_->mutex);
    impl_->callback = std::move(callback);
    kept.swap(impl_->pending);
  }
  // Without a loop (a handed-over instance) nothing runs on the context, so there is nothing to
  // deliver to.
  if (kept.empty() || !impl_->loop) return;
  struct Delivery {
    Impl* impl;
    std::vector<Impl::Start> starts;
  };
  // Sends the kept starts through the service context, one deliver call each in arrival order. The
  // destroy notify frees the Delivery once the function has run.
  g_main_context_invoke_full(
      impl_->context, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* d = static_cast<Delivery*>(data);
        for (auto& start : d->starts) d->impl->deliver(std::move(start));
        return G_SOURCE_REMOVE;
      },
      new Delivery{impl_.get(), std::move(kept)},
      [](gpointer data) { delete static_cast<Delivery*>(data); });
}

}  // namespace tw::shell
