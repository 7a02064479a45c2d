// A stand-in consent service: two preflight answers, and a request that
// answers from a thread of its own with a new state, or never.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "coreaudio/cf_string.h"
#include "coreaudio/plattform_attrappe.h"
#include "coreaudio/tcc_bibliothek.h"

namespace zavren::test {

class TCCAttrappe final : public TCCBibliothek {
 public:
  bool ladbar = true;
  bool hatPreflight = true;
  bool hatRequest = true;
  std::atomic<std::int32_t> bildschirm{2};
  std::atomic<std::int32_t> systemton{2};
  // The request's answer: the new audio-capture state, set just before the
  // completion runs on another thread; absent: the completion never runs
  // (until `spaeterAntworten`).
  std::optional<std::int32_t> antwort;
  bool antwortWert = false;  // the boolean handed to the completion

  std::atomic<int> ladeVersuche{0};
  std::atomic<int> anfragen{0};

  // The platform keeps every service it was given for the life of the
  // process, so the answering thread is joined here, not on destruction.
  void fadenBeenden() {
    if (faden_.joinable()) faden_.join();
  }
  ~TCCAttrappe() override { fadenBeenden(); }

  std::vector<std::string> preflightDienste() {
    std::lock_guard sperre(mutex_);
    return preflightDienste_;
  }
  std::vector<std::string> anfrageDienste() {
    std::lock_guard sperre(mutex_);
    return anfrageDienste_;
  }
  std::string pfad() {
    std::lock_guard sperre(mutex_);
    return pfad_;
  }
  // Runs a completion that was held back, as an answer after the wait gave up.
  void spaeterAntworten() {
    std::function<void(bool)> fertig;
    {
      std::lock_guard sperre(mutex_);
      fertig = std::move(liegengeblieben_);
    }
    if (fertig) fertig(true);
  }

  bool laden(const std::string& pfad) override {
    ++ladeVersuche;
    std::lock_guard sperre(mutex_);
    pfad_ = pfad;
    return ladbar;
  }

  TCCAccessPreflightFn TCCAccessPreflight() override {
    if (!hatPreflight) return {};
    return [this](CFStringRef dienst, const void* optionen) -> std::int32_t {
      std::string name = CFStringText(dienst);
      {
        std::lock_guard sperre(mutex_);
        preflightDienste_.push_back(optionen ? "mit Optionen" : name);
      }
      if (name == "kTCCServiceScreenCapture") return bildschirm;
      if (name == "kTCCServiceAudioCapture") return systemton;
      return 0;  // an unknown service would be a fault of the caller
    };
  }

  TCCAccessRequestFn TCCAccessRequest() override {
    if (!hatRequest) return {};
    return [this](CFStringRef dienst, const void* optionen, std::function<void(bool)> fertig) {
      ++anfragen;
      std::lock_guard sperre(mutex_);
      anfrageDienste_.push_back(optionen ? "mit Optionen" : CFStringText(dienst));
      if (!antwort) {
        liegengeblieben_ = std::move(fertig);
        return;
      }
      faden_ = std::thread([this, fertig = std::move(fertig)] {
        systemton = *antwort;
        fertig(antwortWert);
      });
    };
  }

 private:
  std::mutex mutex_;
  std::string pfad_;
  std::vector<std::string> preflightDienste_;
  std::vector<std::string> anfrageDienste_;
  std::function<void(bool)> liegengeblieben_;
  std::thread faden_;
};

// The platform stand-ins with this consent service installed.
class BerechtigungTest : public PlattformTest {
 protected:
  void SetUp() override {
    tcc_ = dienst_;
    PlattformTest::SetUp();
  }
  void TearDown() override {
    dienst_->fadenBeenden();
    PlattformTest::TearDown();
  }
  std::shared_ptr<TCCAttrappe> dienst_ = std::make_shared<TCCAttrappe>();
};

}  // namespace zavren::test
