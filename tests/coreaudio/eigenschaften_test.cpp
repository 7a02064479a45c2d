// The error text and the typed property readers against a table-driven
// stand-in audio system.
#include "coreaudio/eigenschaften.h"

#include <gtest/gtest.h>

#include "coreaudio/plattform_attrappe.h"

namespace zavren::test {
namespace {

// Any id works here because hal_ answers each property by object id and selector.
constexpr AudioObjectID kObjekt = 77;
constexpr auto kStatusKeinObjekt = kAudioHardwareBadObjectError;

// The context comes first, then "OSStatus" with the number and its viererCode form, then the
// detail, all joined by ": ". A part that is absent is left out, so ("X") gives just "X". The
// third argument sets the code field, which defaults to "core_audio" and never appears in the
// text.
TEST(CoreAudioFehlerText, TeileWerdenMitDoppelpunktVerbunden) {
  struct Fall {
    CoreAudioFehler fehler;
    std::string text;
  };
  const Fall faelle[] = {
      {CoreAudioFehler("X"), "X"},
      {CoreAudioFehler("X", 1, "core_audio", "h"), "X: OSStatus 1 (1): h"},
      {CoreAudioFehler("ProcessPID", kStatusKeinObjekt), "ProcessPID: OSStatus 560947818 ('!obj')"},
      {CoreAudioFehler("ProcessPID", std::nullopt, "core_audio", "unerwartete Größe 2 statt 4"),
       "ProcessPID: unerwartete Größe 2 statt 4"},
      {CoreAudioFehler("ProcessObjectList (Größe)", -50), "ProcessObjectList (Größe): OSStatus -50 (-50)"},
      // The code is not part of the text.
      {CoreAudioFehler("Tap", kAudioDevicePermissionsError, "keine_berechtigung"),
       "Tap: OSStatus 560492391 ('!hog')"},
  };
  for (const auto& f : faelle) EXPECT_EQ(f.fehler.description(), f.text);
  EXPECT_EQ(CoreAudioFehler("X").code, "core_audio");
}

// A status is shown as four quoted characters only when every byte, read from high to low, lies in
// 0x20..0x7E; otherwise it is shown as a decimal number. 0x7F and 0x1F each fall just outside that
// range. Any negative value has a top byte of 0x80 or more, so -50 and 0x80414141 print as
// numbers.
TEST(CoreAudioFehlerText, ViererCodeNurBeiDruckbarenBytes) {
  EXPECT_EQ(viererCode(0x7F616263), std::to_string(0x7F616263));  // top byte 0x7F
  EXPECT_EQ(viererCode(0x20202020), "'    '");
  // The digit separator only groups the literal. The low byte, a space, stays inside the quotes.
  EXPECT_EQ(viererCode(static_cast<std::int32_t>(0x756964'20)), "'uid '");
  EXPECT_EQ(viererCode(0x7E7E7E7E), "'~~~~'");
  EXPECT_EQ(viererCode(0x1F414141), std::to_string(0x1F414141));
  EXPECT_EQ(viererCode(0), "0");
  EXPECT_EQ(viererCode(-50), "-50");
  EXPECT_EQ(viererCode(static_cast<std::int32_t>(0x80414141)), "-2143207103");
}

using LeseWertTest = PlattformTest;

// leseWert makes a single read with a buffer of sizeof(T), with no size query first, so int32 asks
// for 4 bytes and double for 8. The scope is global unless one is passed.
TEST_F(LeseWertTest, StatusGroesseUndBereich) {
  hal_->wert<std::int32_t>(kObjekt, kAudioProcessPropertyPID, 4711);
  auto ok = leseWert<std::int32_t>(*hal_, kObjekt, kAudioProcessPropertyPID, -1, "ProcessPID");
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, 4711);
  ASSERT_EQ(hal_->aufrufe.size(), 1u);  // one call, no size query
  EXPECT_EQ(hal_->aufrufe[0].bereich, kAudioObjectPropertyScopeGlobal);
  EXPECT_EQ(hal_->aufrufe[0].groesse, 4u);

  hal_->wert<double>(kObjekt, kAudioDevicePropertyNominalSampleRate, 48000.0);
  auto rate = leseWert<double>(*hal_, kObjekt, kAudioDevicePropertyNominalSampleRate, 0.0, "Rate",
                               ZAVREN_VIERER('i', 'n', 'p', 't'));
  ASSERT_TRUE(rate);
  EXPECT_EQ(*rate, 48000.0);
  EXPECT_EQ(hal_->aufrufe.back().bereich, ZAVREN_VIERER('i', 'n', 'p', 't'));
  EXPECT_EQ(hal_->aufrufe.back().groesse, 8u);

  // A failing status is passed on unchanged in the error, together with the context name.
  hal_->wert<std::uint32_t>(kObjekt, kAudioProcessPropertyIsRunningInput, 1).status = kStatusKeinObjekt;
  auto weg = leseWert<std::uint32_t>(*hal_, kObjekt, kAudioProcessPropertyIsRunningInput, 0, "IsRunningInput");
  ASSERT_FALSE(weg);
  EXPECT_EQ(weg.fehler(), CoreAudioFehler("IsRunningInput", kStatusKeinObjekt));

  // A written size that differs from sizeof(T), whether smaller (2) or larger (8), is an error
  // with no status. Its detail names both sizes.
  hal_->wert<std::uint32_t>(kObjekt, kAudioProcessPropertyIsRunningOutput, 1).geschrieben = 2;
  auto klein = leseWert<std::uint32_t>(*hal_, kObjekt, kAudioProcessPropertyIsRunningOutput, 0, "IsRunningOutput");
  ASSERT_FALSE(klein);
  EXPECT_FALSE(klein.fehler().status.has_value());
  EXPECT_EQ(klein.fehler().code, "core_audio");
  EXPECT_EQ(klein.fehler().description(), "IsRunningOutput: unerwartete Größe 2 statt 4");

  hal_->wert<std::uint32_t>(kObjekt, kAudioProcessPropertyIsRunningOutput, 1).geschrieben = 8;
  auto gross = leseWert<std::uint32_t>(*hal_, kObjekt, kAudioProcessPropertyIsRunningOutput, 0, "IsRunningOutput");
  ASSERT_FALSE(gross);
  EXPECT_EQ(gross.fehler().description(), "IsRunningOutput: unerwartete Größe 8 statt 4");
}

using LeseObjektListeTest = PlattformTest;

// leseObjektListe asks for the size first, then reads a buffer holding only whole ids. Worked
// example for "Rest einer Id abgeschnitten": a reported 10 bytes becomes 10/4*4 = 8, which gives
// ids 5 and 9. A reported 3 bytes rounds to 0, so no data read is made and one call is recorded.
// For "gewachsen", 12 bytes caps the result at three ids even though four exist. For
// "geschrumpft", only the 8 bytes actually written count, which gives two ids.
TEST_F(LeseObjektListeTest, GroessenAbfrageDannDaten) {
  struct Fall {
    const char* name;
    std::vector<AudioObjectID> daten;
    std::optional<std::uint32_t> gemeldeteGroesse;  // the size query's answer
    std::optional<std::uint32_t> geschrieben;       // the data read's answer
    OSStatus groessenStatus = 0;
    OSStatus status = 0;
    std::vector<AudioObjectID> erwartet;
    std::string fehler;    // empty: success
    size_t aufrufe;
  };
  const Fall faelle[] = {
      {"drei", {5, 9, 7}, {}, {}, 0, 0, {5, 9, 7}, "", 2},
      {"leer", {}, {}, {}, 0, 0, {}, "", 1},
      {"unter vier Bytes", {5}, 3u, {}, 0, 0, {}, "", 1},
      {"Rest einer Id abgeschnitten", {5, 9, 7}, 10u, {}, 0, 0, {5, 9}, "", 2},
      {"gewachsen", {5, 9, 7, 8}, 12u, {}, 0, 0, {5, 9, 7}, "", 2},
      {"geschrumpft", {5, 9, 7}, 12u, 8u, 0, 0, {5, 9}, "", 2},
      {"Antwort unter vier Bytes", {5, 9}, {}, 3u, 0, 0, {}, "", 2},
      {"Groesse scheitert", {5}, {}, {}, -50, 0, {}, "ProcessObjectList (Größe): OSStatus -50 (-50)", 1},
      {"Daten scheitern", {5}, {}, {}, 0, kAudioHardwareNotRunningError,
       {}, "ProcessObjectList: OSStatus 1937010544 ('stop')", 2},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    // A fresh hal_ for each case keeps the calls and entries of earlier cases out of the counts
    // checked below.
    hal_ = std::make_shared<HALAttrappe>();
    installieren();
    auto& e = hal_->liste(systemObjekt, kAudioHardwarePropertyProcessObjectList, f.daten);
    e.groesse = f.gemeldeteGroesse;
    e.geschrieben = f.geschrieben;
    e.groessenStatus = f.groessenStatus;
    e.status = f.status;

    auto liste = leseObjektListe(*hal_, systemObjekt, kAudioHardwarePropertyProcessObjectList, "ProcessObjectList");
    if (f.fehler.empty()) {
      ASSERT_TRUE(liste) << liste.fehler().description();
      EXPECT_EQ(*liste, f.erwartet);
    } else {
      ASSERT_FALSE(liste);
      EXPECT_EQ(liste.fehler().description(), f.fehler);
      EXPECT_EQ(liste.fehler().code, "core_audio");
    }
    ASSERT_EQ(hal_->aufrufe.size(), f.aufrufe);
    EXPECT_EQ(hal_->aufrufe[0].funktion, "Size");
    for (const auto& a : hal_->aufrufe) EXPECT_EQ(a.bereich, kAudioObjectPropertyScopeGlobal);
    if (f.aufrufe == 2) {
      // The buffer holds whole ids only.
      const std::uint32_t groesse = f.gemeldeteGroesse.value_or(f.daten.size() * 4);
      EXPECT_EQ(hal_->aufrufe[1].groesse, groesse / 4 * 4);
    }
  }
}

using LeseTextTest = PlattformTest;

// In leseText, a null string becomes nullopt while an empty string stays an empty text. A failing
// status gives an error instead. Each read asks for 8 bytes, the size of one string reference on a
// 64-bit build.
TEST_F(LeseTextTest, NullIstAbwesendLeerIstText) {
  struct Fall {
    const char* name;
    std::optional<std::string> text;
    OSStatus status;
    std::optional<std::string> erwartet;
    std::string fehler;
  };
  const Fall faelle[] = {
      {"Text", "com.example.App", 0, "com.example.App", ""},
      {"Umlaute", "Grüße ×", 0, "Grüße ×", ""},
      {"leer", "", 0, "", ""},
      {"null", std::nullopt, 0, std::nullopt, ""},
      {"Status", "x", kStatusKeinObjekt, std::nullopt, "ProcessBundleID: OSStatus 560947818 ('!obj')"},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    hal_->text(kObjekt, kAudioProcessPropertyBundleID, f.text).status = f.status;
    // Each read hands over an owned reference; the leak checker of the
    // sanitizer build catches one that is not released.
    auto text = leseText(*hal_, kObjekt, kAudioProcessPropertyBundleID, "ProcessBundleID");
    if (f.fehler.empty()) {
      ASSERT_TRUE(text);
      EXPECT_EQ(*text, f.erwartet);
    } else {
      ASSERT_FALSE(text);
      EXPECT_EQ(text.fehler().description(), f.fehler);
    }
    EXPECT_EQ(hal_->aufrufe.back().groesse, 8u);
  }
}

using ProzessObjektTest = PlattformTest;

// prozessObjekt asks the system object, passing the pid as the qualifier. A pid with no process is
// reported as unbekanntesObjekt and counts as success. Only a failing status is an error, and its
// text includes the pid.
TEST_F(ProzessObjektTest, UnbekanntIstKeinFehler) {
  hal_->prozessObjekte[4242] = 91;
  auto bekannt = prozessObjekt(*hal_, 4242);
  ASSERT_TRUE(bekannt);
  EXPECT_EQ(*bekannt, 91u);
  EXPECT_EQ(hal_->letzterQualifier, 4242);
  EXPECT_EQ(hal_->aufrufe.back().objekt, systemObjekt);

  auto unbekannt = prozessObjekt(*hal_, 31337);
  ASSERT_TRUE(unbekannt);
  EXPECT_EQ(*unbekannt, unbekanntesObjekt);

  hal_->uebersetzungsStatus = kAudioHardwareNotRunningError;
  auto fehler = prozessObjekt(*hal_, -7);
  ASSERT_FALSE(fehler);
  EXPECT_EQ(fehler.fehler().description(), "TranslatePIDToProcessObject(-7): OSStatus 1937010544 ('stop')");
}

}  // namespace
}  // namespace zavren::test
