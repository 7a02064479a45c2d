// The event-loop layer under concurrency: order and exclusion on serial
// queues, waiting, cancellation of work and timers, signal and read sources,
// semaphores. The main queue can only be served by a process of its own,
// the probe at the end.
#include <pthread.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "hilfen/prozess.h"
#include "lifecycle/dispatch.h"

namespace zavren::test {
namespace {

using namespace zavren::dispatch;
using Uhr = std::chrono::steady_clock;

// Holds a queue until freigeben(): what is submitted meanwhile waits.
class Sperre {
 public:
  explicit Sperre(const queue_t& queue) : frei_(semaphore_create(0)) {
    async(queue, [frei = frei_] { (void)semaphore_wait(frei, std::chrono::seconds(60)); });
  }
  ~Sperre() { freigeben(); }
  void freigeben() {
    if (!freigegeben_) semaphore_signal(frei_);
    freigegeben_ = true;
  }

 private:
  semaphore_t frei_;
  bool freigegeben_ = false;
};

// Runs one block on `queue` after everything submitted before, and waits.
void abwarten(const queue_t& queue) { sync(queue, [] {}); }

// --- Serial queues -----------------------------------------------------------

TEST(SerielleQueue, FuehrtBloeckeEinzelnUndInEinreichungsreihenfolgeAus) {
  auto q = queue_create("test.reihenfolge");
  // Only ever touched by blocks of q: the queue must order them.
  std::vector<std::pair<int, int>> gelaufen;
  std::atomic<int> aktiv{0};
  std::atomic<bool> ueberlappt{false};
  constexpr int kJeThread = 500;
  auto einreichen = [&](int thread) {
    for (int i = 0; i < kJeThread; ++i)
      async(q, [&, thread, i] {
        if (aktiv.fetch_add(1) != 0) ueberlappt = true;
        gelaufen.emplace_back(thread, i);
        aktiv.fetch_sub(1);
      });
  };
  std::thread a(einreichen, 0), b(einreichen, 1);
  a.join();
  b.join();
  abwarten(q);

  EXPECT_FALSE(ueberlappt);
  ASSERT_EQ(gelaufen.size(), 2u * kJeThread);
  int naechstes[2] = {0, 0};
  for (const auto& [thread, i] : gelaufen) EXPECT_EQ(i, naechstes[thread]++);
}

TEST(SerielleQueue, ReihenfolgeFolgtDerKausalitaetZwischenEinreichern) {
  // A block of q submits X to q and lets another thread go, which then
  // submits Y: X was submitted first, so it runs first.
  auto q = queue_create("test.kausal");
  std::vector<char> gelaufen;  // blocks of q only
  for (int runde = 0; runde < 200; ++runde) {
    auto weiter = semaphore_create(0), zurueck = semaphore_create(0);
    async(q, [&, weiter, zurueck] {
      async(q, [&] { gelaufen.push_back('X'); });
      semaphore_signal(weiter);
      // Still running while Y is submitted: both wait in the queue together.
      (void)semaphore_wait(zurueck, kFrist);
    });
    ASSERT_TRUE(semaphore_wait(weiter, kFrist));
    async(q, [&] { gelaufen.push_back('Y'); });
    semaphore_signal(zurueck);
    abwarten(q);
    ASSERT_EQ(gelaufen, (std::vector<char>{'X', 'Y'})) << "Runde " << runde;
    gelaufen.clear();
  }
}

TEST(SerielleQueue, SyncKehrtErstNachDemBlockZurueck) {
  auto q = queue_create("test.sync");
  auto andere = queue_create("test.sync.andere");
  bool gelaufen = false;  // written on q, read here: sync must order it
  bool aufQ = false;
  sync(q, [&] {
    gelaufen = true;
    aufQ = queue_is_current(q);
  });
  EXPECT_TRUE(gelaufen);
  EXPECT_TRUE(aufQ);
  EXPECT_FALSE(queue_is_current(q));

  // From another queue's block, as the control queue calls the pump's.
  int wert = 0;
  sync(andere, [&] { sync(q, [&] { wert = 42; }); });
  EXPECT_EQ(wert, 42);
}

TEST(SerielleQueue, TraegtIhrLabelUndBenenntIhrenThreadDanach) {
  auto q = queue_create("zavren-audio.steuerung", qos::user_initiated);
  EXPECT_EQ(queue_get_label(q), "zavren-audio.steuerung");
  char name[16] = {};
  sync(q, [&] { ::pthread_getname_np(::pthread_self(), name, sizeof name); });
  EXPECT_STREQ(name, "zavren-audio.st");  // the kernel keeps 15 bytes
}

TEST(SerielleQueue, ArbeitetAusstehendeBloeckeAuchOhneVerweisAb) {
  auto q = queue_create("test.verlassen");
  std::atomic<int> gelaufen{0};
  auto sperre = std::make_unique<Sperre>(q);
  for (int i = 0; i < 10; ++i) async(q, [&] { ++gelaufen; });
  q.reset();
  sperre.reset();
  EXPECT_TRUE(warteBis([&] { return gelaufen.load() == 10; }));
}

// --- Work items ---------------------------------------------------------------

TEST(WorkItem, AbgebrochenLaeuftEsNie) {
  auto q = queue_create("test.arbeit");
  std::atomic<bool> vorherAbgebrochen{false}, inDerQueueAbgebrochen{false}, nichtAbgebrochen{false};

  auto vorher = block_create([&] { vorherAbgebrochen = true; });
  block_cancel(vorher);
  after(std::chrono::milliseconds(1), q, vorher);

  {
    // Queued behind a held block, cancelled before it could start.
    Sperre sperre(q);
    auto wartend = block_create([&] { inDerQueueAbgebrochen = true; });
    after(time_delta::zero(), q, wartend);
    block_cancel(wartend);
    EXPECT_TRUE(block_testcancel(wartend));
  }

  auto laeuft = block_create([&] { nichtAbgebrochen = true; });
  EXPECT_FALSE(block_testcancel(laeuft));
  after(std::chrono::milliseconds(2), q, laeuft);

  ASSERT_TRUE(warteBis([&] { return nichtAbgebrochen.load(); }));
  abwarten(q);
  EXPECT_FALSE(vorherAbgebrochen);
  EXPECT_FALSE(inDerQueueAbgebrochen);
}

// --- Timer sources ----------------------------------------------------------

TEST(TimerQuelle, LaeuftZuSteigendenFristenUndNieVorIhnen) {
  auto q = queue_create("test.timer");
  constexpr auto kStart = std::chrono::milliseconds(5);
  constexpr auto kIntervall = std::chrono::milliseconds(10);
  std::vector<Uhr::time_point> laeufe;  // q only
  std::atomic<int> anzahl{0};
  const auto basis = Uhr::now();
  auto timer = source_timer(q, kStart, kIntervall, std::chrono::milliseconds(1), [&] {
    if (laeufe.size() < 6) laeufe.push_back(Uhr::now());
    ++anzahl;
  });
  ASSERT_TRUE(warteBis([&] { return anzahl.load() >= 6; }));
  source_cancel(timer);
  abwarten(q);
  ASSERT_EQ(laeufe.size(), 6u);
  for (std::size_t k = 0; k < laeufe.size(); ++k) {
    // The deadlines are absolute: run k is due at start + k intervals.
    EXPECT_GE(laeufe[k], basis + kStart + static_cast<int>(k) * kIntervall) << "Lauf " << k;
    if (k > 0) {
      EXPECT_GT(laeufe[k], laeufe[k - 1]);
    }
  }
}

TEST(TimerQuelle, LaeuftNachDemAbbrechenAusDerEigenenQueueNieMehr) {
  auto q = queue_create("test.timer.selbst");
  source_t timer;  // set while q is held, before the first run can read it
  int laeufe = 0;  // q only
  {
    Sperre sperre(q);
    timer = source_timer(q, time_delta::zero(), std::chrono::milliseconds(1), time_delta::zero(), [&] {
      if (++laeufe == 3) source_cancel(timer);
    });
  }
  ASSERT_TRUE(warteBis([&] { return source_testcancel(timer); }));
  // Several intervals later the count is still 3.
  std::atomic<bool> spaeter{false};
  after(std::chrono::milliseconds(20), q, [&] { spaeter = true; });
  ASSERT_TRUE(warteBis([&] { return spaeter.load(); }));
  sync(q, [&] { EXPECT_EQ(laeufe, 3); });
}

TEST(TimerQuelle, LaeuftNachDemAbbrechenAusEinemAnderenThreadNieMehr) {
  auto q = queue_create("test.timer.fremd");
  std::atomic<int> laeufe{0};
  std::atomic<bool> abgebrochen{false}, verletzt{false};
  auto timer = source_timer(q, time_delta::zero(), std::chrono::milliseconds(1), time_delta::zero(), [&] {
    if (abgebrochen.load()) verletzt = true;
    ++laeufe;
  });
  ASSERT_TRUE(warteBis([&] { return laeufe.load() >= 5; }));
  source_cancel(timer);
  EXPECT_TRUE(source_testcancel(timer));
  // A run that started before the cancel may still finish; wait it out.
  abwarten(q);
  abgebrochen = true;
  std::atomic<bool> spaeter{false};
  after(std::chrono::milliseconds(20), q, [&] { spaeter = true; });
  ASSERT_TRUE(warteBis([&] { return spaeter.load(); }));
  abwarten(q);
  EXPECT_FALSE(verletzt);
}

TEST(TimerQuelle, EinFaelligerLaufDerNochWartetEntfaelltNachDemAbbrechen) {
  auto q = queue_create("test.timer.faellig");
  std::atomic<int> laeufe{0};
  Sperre sperre(q);
  auto timer = source_timer(q, time_delta::zero(), std::chrono::hours(1), time_delta::zero(), [&] { ++laeufe; });
  // Deadlines are handed to their queues in the order they fall due: once
  // this later one has run, the timer's first run waits in the held queue.
  auto uebergeben = semaphore_create(0);
  after(std::chrono::nanoseconds(1), get_global_queue(), [uebergeben] { semaphore_signal(uebergeben); });
  ASSERT_TRUE(semaphore_wait(uebergeben, kFrist));
  source_cancel(timer);
  sperre.freigeben();
  abwarten(q);
  EXPECT_EQ(laeufe.load(), 0);
}

// --- Semaphores -------------------------------------------------------------

TEST(Semaphore, WartenEndetNachDemSignalOderDemLimit) {
  auto leer = semaphore_create(0);
  EXPECT_FALSE(semaphore_wait(leer, std::chrono::milliseconds(5)));
  semaphore_signal(leer);
  EXPECT_TRUE(semaphore_wait(leer, time_delta::zero()));
  EXPECT_FALSE(semaphore_wait(leer, time_delta::zero()));

  auto zwei = semaphore_create(2);
  EXPECT_TRUE(semaphore_wait(zwei, time_delta::zero()));
  EXPECT_TRUE(semaphore_wait(zwei, time_delta::zero()));
  EXPECT_FALSE(semaphore_wait(zwei, time_delta::zero()));

  std::thread spaeter([leer] { semaphore_signal(leer); });
  EXPECT_TRUE(semaphore_wait(leer, time_delta::max()));
  spaeter.join();
}

// --- Global queue -----------------------------------------------------------

TEST(GlobaleQueue, AfterLaeuftOhneDieHauptqueue) {
  // Nobody serves the main queue in this process: what waits there never
  // runs, and the global queue must not depend on it.
  std::atomic<bool> haupt{false}, global{false}, aufGlobal{false};
  async(get_main_queue(), [&] { haupt = true; });
  after(std::chrono::milliseconds(1), get_global_queue(), [&] {
    aufGlobal = queue_is_current(get_global_queue());
    global = true;
  });
  ASSERT_TRUE(warteBis([&] { return global.load(); }));
  EXPECT_TRUE(aufGlobal);
  EXPECT_FALSE(haupt);
}

// --- Signal sources ---------------------------------------------------------

TEST(SignalQuelle, FaengtIhrSignalSelbstAuchNachDemAbbrechen) {
  // SIGUSR2 would end this process by default.
  auto q = queue_create("test.signal");
  std::atomic<int> a{0}, b{0};
  auto quelleA = source_signal(SIGUSR2, q, [&] { ++a; });
  auto quelleB = source_signal(SIGUSR2, q, [&] { ++b; });
  ASSERT_EQ(::raise(SIGUSR2), 0);
  ASSERT_TRUE(warteBis([&] { return a.load() >= 1 && b.load() >= 1; }));

  source_cancel(quelleA);
  abwarten(q);
  const int aVorher = a.load(), bVorher = b.load();
  ASSERT_EQ(::raise(SIGUSR2), 0);
  ASSERT_TRUE(warteBis([&] { return b.load() > bVorher; }));
  abwarten(q);
  EXPECT_EQ(a.load(), aVorher);
  source_cancel(quelleB);
  // Still caught with no source left: this process goes on.
  ASSERT_EQ(::raise(SIGUSR2), 0);
}

// --- Read sources -----------------------------------------------------------

TEST(LeseQuelle, MeldetDatenUndEndeUndLaesstDenDeskriptorOffen) {
  int rohr[2];
  ASSERT_EQ(::pipe2(rohr, O_CLOEXEC), 0);
  auto q = queue_create("test.lesen");
  std::string gelesen;  // q only
  std::atomic<bool> ende{false};
  // Reads less than is there: the source must fire again for the rest.
  auto quelle = source_read(rohr[0], q, [&, fd = rohr[0]] {
    char puffer[100];
    const ssize_t n = ::read(fd, puffer, sizeof puffer);
    if (n > 0) gelesen.append(puffer, static_cast<std::size_t>(n));
    if (n == 0) ende = true;
  });
  const std::string daten(1000, 'd');
  ASSERT_EQ(::write(rohr[1], daten.data(), daten.size()), static_cast<ssize_t>(daten.size()));
  ::close(rohr[1]);
  ASSERT_TRUE(warteBis([&] { return ende.load(); }));
  source_cancel(quelle);
  abwarten(q);
  EXPECT_EQ(gelesen, daten);
  EXPECT_NE(::fcntl(rohr[0], F_GETFD), -1);
  ::close(rohr[0]);
}

// --- Main queue, main loop and exit, in a process of its own --------------

TEST(Hauptqueue, BedientVorherEingereichteBloeckeUndEndetSauberBeiLaufendenQueues) {
  // The probe checks that blocks submitted before the main loop ran in
  // order, then a worker ends it: exit() from a main-queue block while a
  // timer keeps two serial queues busy. (A worker rather than a signal: the
  // thread sanitizer's runtime can drop a signal that reaches a process
  // right after its start; the signal paths are tested in the lifecycle
  // tests.)
  ProzessOptionen o;
  o.eingabe = Eingabe::nullgeraet;
  o.argumente = {"--abbruch-code", "0", "--abbruch-nach-ms", "0"};
  Prozess p(ZAVREN_WERKZEUG_lebenszyklus_probe, o);
  EXPECT_EQ(p.warteAufEnde(), 0);
  EXPECT_EQ(p.ausgabe(), "bereit\naufraeumen 0\n");
  EXPECT_EQ(p.fehlerAusgabe(), "");
}

}  // namespace
}  // namespace zavren::test
