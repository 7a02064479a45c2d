// The one-time lookup of the responsibility function when two threads use
// app-origin resolution for the first time at once.
#include "coreaudio/app_herkunft.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "coreaudio/plattform_attrappe.h"

namespace zavren::test {
namespace {

using AppHerkunftNebenlaeufigTest = PlattformTest;

TEST_F(AppHerkunftNebenlaeufigTest, VerantwortlichkeitWirdEinmalGesucht) {
  // Twenty rounds, each on a fresh table installed anew, so the first-use race is set up again
  // every time.
  for (int runde = 0; runde < 20; ++runde) {
    identitaet_ = std::make_shared<IdentitaetAttrappe>();
    identitaet_->app(500, "com.example.Anruf", "Anruf");
    identitaet_->verantwortliche[600] = 500;
    installieren();

    // The four threads spin until los is set, so their first calls to appHerkunft start as close
    // together as possible.
    std::atomic<bool> los{false};
    std::vector<std::thread> faeden;
    std::vector<AppHerkunft> ergebnisse(4);
    for (size_t i = 0; i < ergebnisse.size(); ++i)
      faeden.emplace_back([&, i] {
        while (!los.load()) std::this_thread::yield();
        ergebnisse[i] = appHerkunft(*identitaet_, 600, std::nullopt);
      });
    los = true;
    for (auto& f : faeden) f.join();

    // However the threads interleave, the function is searched once per table. Each thread
    // resolves 600 through its responsible process 500.
    EXPECT_EQ(identitaet_->verantwortlichkeitGesucht, 1);
    for (const auto& e : ergebnisse) EXPECT_EQ(e, (AppHerkunft{500, "com.example.Anruf", "Anruf"}));
  }
}

}  // namespace
}  // namespace zavren::test
