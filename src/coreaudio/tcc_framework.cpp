#include "coreaudio/tcc_framework.h"

#include <dlfcn.h>

#include <mutex>

namespace zavren {

namespace {

// The framework's C entry points. The request's completion is a block on the
// platform; on a platform that has the framework the call goes through a
// C trampoline of the same shape.
using PreflightC = int (*)(CFStringRef service, const void* options);
using RequestC = void (*)(CFStringRef service, const void* options, void* kontext,
                          void (*fertig)(void* kontext, bool erlaubt));

class DlopenTCC final : public TCCBibliothek {
 public:
  bool laden(const std::string& pfad) override {
    std::call_once(geladen_, [&] { handle_ = ::dlopen(pfad.c_str(), RTLD_NOW); });
    return handle_ != nullptr;
  }

  TCCAccessPreflightFn TCCAccessPreflight() override {
    if (handle_ == nullptr) return {};
    auto fn = reinterpret_cast<PreflightC>(::dlsym(handle_, "TCCAccessPreflight"));
    if (fn == nullptr) return {};
    return [fn](CFStringRef service, const void* options) { return static_cast<std::int32_t>(fn(service, options)); };
  }

  TCCAccessRequestFn TCCAccessRequest() override {
    if (handle_ == nullptr) return {};
    auto fn = reinterpret_cast<RequestC>(::dlsym(handle_, "TCCAccessRequest"));
    if (fn == nullptr) return {};
    return [fn](CFStringRef service, const void* options, std::function<void(bool)> completion) {
      auto* kontext = new std::function<void(bool)>(std::move(completion));
      fn(service, options, kontext, [](void* k, bool erlaubt) {
        auto* c = static_cast<std::function<void(bool)>*>(k);
        (*c)(erlaubt);
        delete c;
      });
    };
  }

 private:
  std::once_flag geladen_;
  void* handle_ = nullptr;  // never unloaded
};

}  // namespace

std::shared_ptr<TCCBibliothek> tccFramework() {
  // Never destroyed: queue threads may still ask while the process exits.
  static const auto* instanz = new std::shared_ptr<TCCBibliothek>(std::make_shared<DlopenTCC>());
  return *instanz;
}

}  // namespace zavren
