// The pieces of a session build that need no audio system: the format the
// real-time mix accepts, the session event's shape, and the identifiers.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "capture/sitzung_beschreibung.h"
#include "capture/sitzungs_ereignis.h"
#include "capture/uuid.h"

namespace zavren {
namespace {

// Builds a 48000 Hz format from the given ID, flags, bit depth and channel count. Every other
// field stays zero from the value-initialisation, so each case varies only what it names.
AudioStreamBasicDescription format(std::uint32_t id, std::uint32_t flags, std::uint32_t bits,
                                   std::uint32_t kanaele) {
  AudioStreamBasicDescription f{};
  f.mSampleRate = 48000;
  f.mFormatID = id;
  f.mFormatFlags = flags;
  f.mBitsPerChannel = bits;
  f.mChannelsPerFrame = kanaele;
  return f;
}

// A case with a null hint must be accepted. For any other case, pruefeTapFormat must refuse it
// with a CoreAudioFehler: context "TapFormat", no status, code "core_audio", and exactly the
// expected hint. The hint quotes the format ID, the flags as a decimal number and the bit depth.
TEST(TapFormat, NurFliesskommaMitKanaelenWirdAngenommen) {
  struct Fall {
    const char* name;
    AudioStreamBasicDescription format;
    const char* hinweis;  // nullptr: accepted
  };
  // The refusal texts show this combination as Flags 9: the float bit 1 plus the packed bit 8. The
  // mono case leaves out the packed bit and is still accepted.
  const std::uint32_t floatPacked = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked;
  const Fall faelle[] = {
      {"float32 stereo", format(kAudioFormatLinearPCM, floatPacked, 32, 2), nullptr},
      {"float32 mono", format(kAudioFormatLinearPCM, kAudioFormatFlagIsFloat, 32, 1), nullptr},
      {"int16", format(kAudioFormatLinearPCM, 12, 16, 2), "nicht unterstütztes Format (ID 'lpcm', Flags 12, 16 Bit)"},
      {"float64", format(kAudioFormatLinearPCM, floatPacked, 64, 2), "nicht unterstütztes Format (ID 'lpcm', Flags 9, 64 Bit)"},
      {"int32 (float flag missing)", format(kAudioFormatLinearPCM, 8, 32, 2),
       "nicht unterstütztes Format (ID 'lpcm', Flags 8, 32 Bit)"},
      {"no channels", format(kAudioFormatLinearPCM, floatPacked, 32, 0),
       "nicht unterstütztes Format (ID 'lpcm', Flags 9, 32 Bit)"},
      {"not linear PCM", format(ZAVREN_VIERER('a', 'a', 'c', ' '), floatPacked, 32, 2),
       "nicht unterstütztes Format (ID 'aac ', Flags 9, 32 Bit)"},
      {"all zero", format(0, 0, 0, 0), "nicht unterstütztes Format (ID 0, Flags 0, 0 Bit)"},
  };
  for (const Fall& fall : faelle) {
    SCOPED_TRACE(fall.name);
    auto ergebnis = pruefeTapFormat(fall.format);
    if (fall.hinweis == nullptr) {
      EXPECT_TRUE(ergebnis.ok());
      continue;
    }
    // ASSERT rather than EXPECT, because fehler() is only read once the result is known to be a
    // failure.
    ASSERT_FALSE(ergebnis.ok());
    EXPECT_EQ(ergebnis.fehler(), CoreAudioFehler("TapFormat", std::nullopt, "core_audio", fall.hinweis));
  }
}

// Each occasion maps to its own event. beginn gives "bereit", geraet gives "geraet_gewechselt",
// and ausschluss and signal give "neu_aufgebaut" with a "grund". That key comes right after "art",
// and erstes_sample_ms comes last. A missing first sample time is encoded as JSON null.
TEST(SitzungsEreignis, ArtUndGrundNachAnlassErstesSampleZuletzt) {
  struct Fall {
    Anlass anlass;
    std::optional<std::int64_t> erstes;
    const char* zeile;
  };
  const Fall faelle[] = {
      {Anlass::beginn, 1700000000123,
       R"({"art":"bereit","quelle_rate":48000,"kanaele":2,"berechtigung":"erlaubt","erstes_sample_ms":1700000000123})"},
      {Anlass::geraet, 5,
       R"({"art":"geraet_gewechselt","quelle_rate":48000,"kanaele":2,"berechtigung":"erlaubt","erstes_sample_ms":5})"},
      {Anlass::ausschluss, 5,
       R"({"art":"neu_aufgebaut","grund":"ausschluss","quelle_rate":48000,"kanaele":2,"berechtigung":"erlaubt","erstes_sample_ms":5})"},
      {Anlass::signal, std::nullopt,
       R"({"art":"neu_aufgebaut","grund":"signal","quelle_rate":48000,"kanaele":2,"berechtigung":"erlaubt","erstes_sample_ms":null})"},
  };
  for (const Fall& fall : faelle) {
    EXPECT_EQ(sitzungsEreignisMitErstemSample(sitzungsEreignis(fall.anlass, 48000.0, 2, "erlaubt"), fall.erstes).kodiert(),
              fall.zeile);
  }
  // A fractional rate such as 44100.5 comes out unrounded, and the channel count and permission
  // text pass through unchanged.
  EXPECT_EQ(sitzungsEreignisMitErstemSample(sitzungsEreignis(Anlass::beginn, 44100.5, 6, "verweigert"), 1).kodiert(),
            R"({"art":"bereit","quelle_rate":44100.5,"kanaele":6,"berechtigung":"verweigert","erstes_sample_ms":1})");
}

// The aggregate is private, unstacked and without tap auto-start, and it holds exactly one
// sub-tap: the given UID without drift compensation. The tap carries the listed object IDs in
// order, is exclusive and mixed down to stereo rather than mono, and shares the UID and the name.
TEST(Beschreibungen, AggregatTraegtGenauDieSchluesselUndDenTap) {
  const AudioAggregateDeviceDescription aggregat = aggregatBeschreibung("com.zavrenstack.zavren-audio.ABC", "0A1B");
  EXPECT_EQ(aggregat.name, "zavren-audio Systemton");
  EXPECT_EQ(aggregat.uid, "com.zavrenstack.zavren-audio.ABC");
  EXPECT_TRUE(aggregat.isPrivate);
  EXPECT_FALSE(aggregat.isStacked);
  EXPECT_FALSE(aggregat.tapAutoStart);
  EXPECT_EQ(aggregat.taps, (std::vector<AudioSubTapDescription>{{.uid = "0A1B", .driftCompensation = false}}));
  CATapDescription tap = tapBeschreibung({7, 9}, "0A1B");
  EXPECT_EQ(tap.processes, (std::vector<AudioObjectID>{7, 9}));
  EXPECT_TRUE(tap.exclusive);
  EXPECT_TRUE(tap.mixdown);
  EXPECT_FALSE(tap.mono);
  EXPECT_EQ(tap.UUID, "0A1B");
  EXPECT_EQ(tap.name, "zavren-audio Systemton");
  EXPECT_TRUE(tap.isPrivate);
  EXPECT_EQ(tap.muteBehavior, 0);
}

// Each of 200 calls must match the canonical upper-case form, with version digit 4 and variant
// digit 8, 9, A or B. The set's size of 200 shows that no value repeated.
TEST(NeueUUID, KanonischGrossgeschriebenUndJedesMalAnders) {
  // The leftover check compares upper-cased tap UIDs with the ones recorded.
  const std::regex form("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
  std::set<std::string> gesehen;
  for (int i = 0; i < 200; ++i) {
    std::string uuid = neueUUID();
    EXPECT_TRUE(std::regex_match(uuid, form)) << uuid;
    gesehen.insert(uuid);
  }
  EXPECT_EQ(gesehen.size(), 200u);
}

}  // namespace
}  // namespace zavren
