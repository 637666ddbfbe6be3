#pragma once
// One launcher per user session: the first start owns the identity on the D-Bus session bus; a
// later start hands its argument list and working folder to it and ends.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"

namespace tw::shell {

class SingleInstance {
 public:
  // Runs on the service's own session-bus thread, once per second start.
  using SecondStart = std::function<void(std::vector<std::string> args, std::string cwd)>;

  enum class Role { Primary, HandedOver };

  // Claims the identity (a bus name such as "com.tarnwick.launcher"). Primary: this process owns
  // it and will receive later starts. HandedOver: another process owns it and has received args
  // and cwd; this process should exit 0. An error means no session bus: run as primary alone.
  static Result<std::unique_ptr<SingleInstance>> claim(const std::string& identity,
                                                       const std::vector<std::string>& args,
                                                       const std::string& cwd, Role& role);
  ~SingleInstance();

  // Later starts before this is set are kept and delivered once it is.
  void on_second_start(SecondStart callback);

 private:
  struct Impl;
  explicit SingleInstance(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tw::shell
