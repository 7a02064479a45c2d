// The listener register: which registration a removal takes, which ones a
// change reaches, and that a block runs on its queue with its address.
#include "coreaudio/listener_register.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "hilfen/prozess.h"

namespace zavren {
namespace {

// Every case below starts from a registration at this address: the default output device selector,
// global scope and main element.
constexpr AudioObjectPropertyAddress kStandardAusgabe{kAudioHardwarePropertyDefaultOutputDevice,
                                                      kAudioObjectPropertyScopeGlobal,
                                                      kAudioObjectPropertyElementMain};

// Each call builds a new shared block object, so two calls give blocks that behave the same but
// are different objects. The "anderer Block" case relies on this to offer a block equal in
// behaviour but not in identity.
AudioObjectPropertyListenerBlock leererBlock() {
  return std::make_shared<const std::function<void(std::uint32_t, const AudioObjectPropertyAddress*)>>(
      [](std::uint32_t, const AudioObjectPropertyAddress*) {});
}

// One removal attempt. It gives the object and address to pass, whether to use the second queue or
// a fresh block instead of the registered ones, and the status the removal must return.
struct AbmeldeFall {
  const char* name;
  AudioObjectID objekt;
  AudioObjectPropertyAddress adresse;
  bool andereQueue;
  bool andererBlock;  // same callable, another block object
  OSStatus status;
};

// A removal succeeds only when object, selector, scope, element, queue and block all equal those
// of the registration. Any single difference gives kAudio_ParamError and leaves the registration
// in place.
TEST(ListenerRegisterTest, AbmeldungNimmtNurDieGleicheAnmeldung) {
  const auto queue = dispatch::queue_create("test.listener.a");
  const auto andereQueue = dispatch::queue_create("test.listener.b");
  const auto block = leererBlock();
  const std::vector<AbmeldeFall> faelle = {
      {"anderes Objekt", 2, kStandardAusgabe, false, false, kAudio_ParamError},
      {"anderer Selektor",
       kAudioObjectSystemObject,
       {kAudioHardwarePropertyDevices, kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain},
       false,
       false,
       kAudio_ParamError},
      {"anderer Bereich",
       kAudioObjectSystemObject,
       {kAudioHardwarePropertyDefaultOutputDevice, ZAVREN_VIERER('o', 'u', 't', 'p'), kAudioObjectPropertyElementMain},
       false,
       false,
       kAudio_ParamError},
      {"anderes Element",
       kAudioObjectSystemObject,
       {kAudioHardwarePropertyDefaultOutputDevice, kAudioObjectPropertyScopeGlobal, 1},
       false,
       false,
       kAudio_ParamError},
      {"andere Queue", kAudioObjectSystemObject, kStandardAusgabe, true, false, kAudio_ParamError},
      {"anderer Block", kAudioObjectSystemObject, kStandardAusgabe, false, true, kAudio_ParamError},
      {"dieselbe", kAudioObjectSystemObject, kStandardAusgabe, false, false, 0},
  };
  for (const auto& fall : faelle) {
    // Each case gets a fresh register holding one registration, so no case sees what an earlier
    // removal did.
    ListenerRegister reg;
    reg.hinzufuegen(kAudioObjectSystemObject, kStandardAusgabe, queue, block);
    const OSStatus status = reg.entfernen(fall.objekt, fall.adresse, fall.andereQueue ? andereQueue : queue,
                                          fall.andererBlock ? leererBlock() : block);
    EXPECT_EQ(status, fall.status) << fall.name;
    // A failed removal must leave the count at one, and a successful one must bring it to zero.
    EXPECT_EQ(reg.anzahl(), status == 0 ? 0u : 1u) << fall.name;
  }
}

// Registering the same thing twice keeps two entries. A change is collected twice, each removal
// takes away only one entry, and a third removal finds nothing.
TEST(ListenerRegisterTest, DoppelteAnmeldungWirdEinzelnAbgemeldet) {
  const auto queue = dispatch::queue_create("test.listener.doppelt");
  const auto block = leererBlock();
  ListenerRegister reg;
  reg.hinzufuegen(kAudioObjectSystemObject, kStandardAusgabe, queue, block);
  reg.hinzufuegen(kAudioObjectSystemObject, kStandardAusgabe, queue, block);
  std::vector<ListenerRegister::Zustellung> aus;
  // The vector gets one entry for each registration that matches this object and selector.
  reg.melden(kAudioObjectSystemObject, kAudioHardwarePropertyDefaultOutputDevice, aus);
  EXPECT_EQ(aus.size(), 2u);
  EXPECT_EQ(reg.entfernen(kAudioObjectSystemObject, kStandardAusgabe, queue, block), 0);
  aus.clear();
  reg.melden(kAudioObjectSystemObject, kAudioHardwarePropertyDefaultOutputDevice, aus);
  EXPECT_EQ(aus.size(), 1u);
  EXPECT_EQ(reg.entfernen(kAudioObjectSystemObject, kStandardAusgabe, queue, block), 0);
  EXPECT_EQ(reg.entfernen(kAudioObjectSystemObject, kStandardAusgabe, queue, block), kAudio_ParamError);
}

// A change is matched on object and selector only, so the registration's scope and element do not
// narrow it. The block is handed back the address it was registered with, not the address of the
// change.
TEST(ListenerRegisterTest, EineAenderungErreichtJedeAnmeldungIhresSelektorsAufIhrerQueue) {
  const auto queue = dispatch::queue_create("test.listener.zustellung");
  std::atomic<int> richtige{0};
  std::atomic<int> falsche{0};
  // Registered with another scope and element: still reached, and handed
  // back its own address.
  const AudioObjectPropertyAddress eigene{kAudioHardwarePropertyDefaultOutputDevice, ZAVREN_VIERER('o', 'u', 't', 'p'),
                                          3};
  // A call counts as right only if it carries exactly one address, that address equals eigene in
  // all three parts, and it runs on the registration's queue.
  auto pruefend = std::make_shared<const std::function<void(std::uint32_t, const AudioObjectPropertyAddress*)>>(
      [&, queue](std::uint32_t anzahl, const AudioObjectPropertyAddress* adressen) {
        const bool ok = anzahl == 1 && adressen[0].mSelector == eigene.mSelector &&
                        adressen[0].mScope == eigene.mScope && adressen[0].mElement == eigene.mElement &&
                        dispatch::queue_is_current(queue);
        (ok ? richtige : falsche)++;
      });
  // Counts every call it gets. It is registered only where the change must not reach.
  auto fremd = std::make_shared<const std::function<void(std::uint32_t, const AudioObjectPropertyAddress*)>>(
      [&](std::uint32_t, const AudioObjectPropertyAddress*) { falsche++; });
  ListenerRegister reg;
  reg.hinzufuegen(kAudioObjectSystemObject, eigene, queue, pruefend);
  reg.hinzufuegen(7, kStandardAusgabe, queue, fremd);  // another object
  reg.hinzufuegen(kAudioObjectSystemObject,
                  {kAudioHardwarePropertyDevices, kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain},
                  queue, fremd);  // another selector

  std::vector<ListenerRegister::Zustellung> aus;
  // Of the three registrations, only the first has both the system object and this selector, so
  // exactly one delivery is expected.
  reg.melden(kAudioObjectSystemObject, kAudioHardwarePropertyDefaultOutputDevice, aus);
  ASSERT_EQ(aus.size(), 1u);
  // Delivery runs on the queue rather than in this thread, so the test waits for the counter
  // instead of reading it at once.
  ListenerRegister::zustellen(aus);
  EXPECT_TRUE(test::warteBis([&] { return richtige.load() == 1; }));
  // Whatever else was queued ran before this.
  dispatch::sync(queue, [] {});
  EXPECT_EQ(falsche.load(), 0);
}

}  // namespace
}  // namespace zavren
