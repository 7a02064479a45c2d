#include "permission/systemton_berechtigung.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>

#include "coreaudio/cf_string.h"
#include "coreaudio/plattform.h"
#include "lifecycle/dispatch.h"
#include "coreaudio/tcc_framework.h"

namespace zavren {

namespace {

constexpr std::string_view kDienstBildschirm = "kTCCServiceScreenCapture";
constexpr std::string_view kDienstSystemton = "kTCCServiceAudioCapture";

// The consent library of the current platform, loaded on first use and never
// again; absent when it cannot be loaded. Keyed by the backend's owner so
// that a replaced platform (tests) is loaded once itself.
std::shared_ptr<TCCBibliothek> tccBibliothek() {
  struct Zustand {
    std::mutex mutex;
    std::weak_ptr<TCCBibliothek> quelle;
    bool versucht = false;
    bool geladen = false;
  };
  // Never destroyed: a queue thread may still ask while the process exits.
  static auto* zustand = new Zustand;

  auto tcc = plattform().tcc;
  if (!tcc) return nullptr;
  std::lock_guard sperre(zustand->mutex);
  const bool gleicheQuelle = zustand->versucht && !zustand->quelle.expired() &&
                             !zustand->quelle.owner_before(tcc) && !tcc.owner_before(zustand->quelle);
  if (!gleicheQuelle) {
    zustand->geladen = tcc->laden(kTCCFrameworkPfad);
    zustand->quelle = tcc;
    zustand->versucht = true;
  }
  return zustand->geladen ? tcc : nullptr;
}

// The audio-capture service name, created once and kept for the process.
CFStringRef tccDienst() {
  static const CFStringRef dienst = CFStringCreateWithBytes(kDienstSystemton);
  return dienst;
}

SystemtonBerechtigung ausPreflight(std::int32_t antwort) {
  switch (antwort) {
    case 0: return SystemtonBerechtigung::erlaubt;
    case 1: return SystemtonBerechtigung::verweigert;
    default: return SystemtonBerechtigung::offen;
  }
}

// Seconds as a wait limit: negative or not a number waits not at all, and
// absurdly long limits are capped instead of overflowing.
dispatch::time_delta alsFrist(double sekunden) {
  constexpr double kHoechstens = 1e9;  // about 31 years
  if (!(sekunden > 0)) return dispatch::time_delta::zero();
  sekunden = std::min(sekunden, kHoechstens);
  return dispatch::time_delta(std::llround(sekunden * 1e9));
}

}  // namespace

std::string wort(SystemtonBerechtigung berechtigung) {
  switch (berechtigung) {
    case SystemtonBerechtigung::erlaubt: return "erlaubt";
    case SystemtonBerechtigung::verweigert: return "verweigert";
    case SystemtonBerechtigung::offen: return "offen";
    case SystemtonBerechtigung::unbekannt: return "unbekannt";
  }
  return "unbekannt";
}

std::optional<SystemtonBerechtigung> ausWort(std::string_view text) {
  for (auto b : {SystemtonBerechtigung::erlaubt, SystemtonBerechtigung::verweigert, SystemtonBerechtigung::offen,
                 SystemtonBerechtigung::unbekannt})
    if (text == wort(b)) return b;
  return std::nullopt;
}

SystemtonBerechtigung systemtonBerechtigung() {
  auto tcc = tccBibliothek();
  if (!tcc) return SystemtonBerechtigung::unbekannt;
  auto preflight = tcc->TCCAccessPreflight();
  if (!preflight) return SystemtonBerechtigung::unbekannt;

  // Screen-capture consent covers system audio as well.
  CFStringRef bildschirm = CFStringCreateWithBytes(kDienstBildschirm);
  std::int32_t antwort = preflight(bildschirm, nullptr);
  CFRelease(bildschirm);
  if (antwort == 0) return SystemtonBerechtigung::erlaubt;
  return ausPreflight(preflight(tccDienst(), nullptr));
}

SystemtonBerechtigung systemtonBerechtigungAnfragen(double zeitlimit) {
  auto jetzt = systemtonBerechtigung();
  if (jetzt != SystemtonBerechtigung::offen) return jetzt;

  auto tcc = tccBibliothek();
  if (!tcc) return SystemtonBerechtigung::unbekannt;
  auto anfrage = tcc->TCCAccessRequest();
  if (!anfrage) return SystemtonBerechtigung::unbekannt;

  // The completion may run on any thread, and after the wait gave up; it
  // holds its own reference to the semaphore and touches nothing else.
  auto beantwortet = dispatch::semaphore_create(0);
  anfrage(tccDienst(), nullptr, [beantwortet](bool) { dispatch::semaphore_signal(beantwortet); });
  (void)dispatch::semaphore_wait(beantwortet, alsFrist(zeitlimit));
  return systemtonBerechtigung();
}

}  // namespace zavren
