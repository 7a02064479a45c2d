// Reading scenarios: every problem is named with the file and the place; the
// examples users run are valid; and a scenario read from a file answers
// exactly like the same scenario built in C++.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iomanip>
#include <nlohmann/json.hpp>
#include <sstream>

#include "plattform/linux/proc_identitaet.h"
#include "plattform/simulation/simulierte_identitaet.h"
#include "plattform/simulation/simuliertes_audio_system.h"
#include "plattform/simulation/szenario_leser.h"
#include "plattform/simulation/wav_datei.h"
#include "coreaudio/simulation_hilfen.h"
#include "hilfen/prozess.h"
#include "hilfen/szenario_lauf.h"

namespace zavren::test {
namespace {

using namespace zavren::simulation;
namespace fs = std::filesystem;

class TempVerzeichnis {
 public:
  TempVerzeichnis() {
    std::string muster = (fs::temp_directory_path() / "zavren-sim-XXXXXX").string();
    // mkdtemp rewrites the six trailing X characters in the string's own buffer, which is why the
    // writable data() is passed. The path is built from the returned pointer, so the generated
    // name is copied before muster goes out of scope.
    pfad_ = ::mkdtemp(muster.data());
  }
  // remove_all deletes the whole tree, including files written by schreibe and subdirectories a
  // test created, so each test leaves nothing behind in the temp directory.
  ~TempVerzeichnis() { fs::remove_all(pfad_); }
  const fs::path& pfad() const { return pfad_; }
  // The name may contain a subdirectory relative to the temp directory, but that directory must
  // already exist (WavPfadeSindRelativZumSzenario creates "ton" first). The temporary stream is
  // flushed and closed at the end of the statement, so the file is complete before the next line
  // reads it.
  void schreibe(const std::string& name, const std::string& inhalt) const {
    std::ofstream(pfad_ / name, std::ios::binary) << inhalt;
  }

 private:
  fs::path pfad_;
};

// Returns n float samples of a sine of frequency f at sample rate rate, with peak amp. Example: f
// = 1000 and rate = 24000 give 24 samples per period, so n = 2400 is 100 whole periods, 0.1 s.
std::vector<float> sinus(double f, double rate, std::size_t n, double amp = 0.5) {
  std::vector<float> s(n);
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<float>(amp * std::sin(2 * M_PI * f * i / rate));
  return s;
}

// ---- broken scenarios ---------------------------------------------------------------

struct KaputtFall {
  const char* text;
  const char* hinweis;  // exact, or the beginning when `nurAnfang`
  // Defaults to false, so a two-field initializer in the table below demands the whole message.
  bool nurAnfang = false;
};

// Every broken text is read under the same file name, and each error must carry the code
// "simulation", that name as the place, no OS status, and a hint naming the JSON path of the
// offending value.
TEST(SimulationSzenarioTest, JederFehlerNenntDateiUndStelle) {
  const std::vector<KaputtFall> faelle = {
      {"{", "Zeile 1, Spalte 2: kein gültiges JSON (", true},
      {"{\n  \"prozesse\": [\n    {\"objekt\": 5,,}]}", "Zeile 3, Spalte 18: kein gültiges JSON (", true},
      {"[]", "oberste Ebene: Objekt erwartet"},
      {R"({"prozese": []})", "unbekannter Schlüssel prozese"},
      {R"({"io": {"frames": 1, "frames": 2}})", "Schlüssel \"frames\" steht zweimal im selben Objekt"},
      {R"({"prozesse": {}})", "prozesse: Liste erwartet"},
      {R"({"prozesse": [{"objekt": 5}]})", "prozesse[0].pid fehlt"},
      {R"({"prozesse": [{"objekt": 5, "pid": "x"}]})",
       "prozesse[0].pid: pid (ganze Zahl ab 0) oder \"eigen\" erwartet"},
      {R"({"prozesse": [{"objekt": 5, "pid": -3}]})",
       "prozesse[0].pid: pid (ganze Zahl ab 0) oder \"eigen\" erwartet"},
      {R"({"prozesse": [{"objekt": 1, "pid": 3}]})",
       "prozesse[0].objekt: Objekt-ID ab 2 erwartet (0 ist kein Objekt, 1 das Systemobjekt)"},
      {R"({"prozesse": [{"objekt": 5, "pid": 3, "bundel": "x"}]})", "unbekannter Schlüssel prozesse[0].bundel"},
      {R"({"prozesse": [{"objekt": 5, "pid": 3, "eingabe": 1}]})", "prozesse[0].eingabe: true oder false erwartet"},
      {R"({"prozesse": [{"objekt": 5, "pid": 3}], "geraete": [{"objekt": 5, "uid": "x"}]})",
       "geraete[0].objekt: Objekt 5 gibt es schon (prozesse[0].objekt)"},
      {R"({"prozesse": [{"objekt": 5, "pid": 3, "ton": {"art": "rauschen"}}]})",
       "prozesse[0].ton.art: \"sinus\" oder \"datei\" erwartet, nicht \"rauschen\""},
      {R"({"prozesse": [{"objekt": 5, "pid": 3, "ton": [{"art": "sinus", "frequenz_hz": 0}]}]})",
       "prozesse[0].ton[0].frequenz_hz: Zahl größer als 0 erwartet"},
      {R"({"prozesse": [{"objekt": 5, "pid": 3, "ton": {"art": "datei", "datei": "fehlt.wav"}}]})",
       "prozesse[0].ton.datei: szen/fehlt.wav: Datei nicht gefunden"},
      {R"({"geraete": [{"objekt": 50, "uid": "x", "rate": 0}]})", "geraete[0].rate: Zahl größer als 0 erwartet"},
      {R"({"geraete": [{"objekt": 50, "rate": 48000}]})", "geraete[0].uid fehlt"},
      {R"({"standard_ausgabe": 51})", "standard_ausgabe: kein Gerät mit Objekt 51 in geraete"},
      {R"({"prozesstabelle": [{"pid": 5}, {"pid": 5}]})",
       "prozesstabelle[1].pid: pid 5 steht schon in der Prozesstabelle"},
      {R"({"prozesstabelle": [{"pid": 5, "app": {"richtlinie": 3}}]})",
       "prozesstabelle[0].app.richtlinie: 3 liegt nicht zwischen 0 und 2"},
      {R"({"tap_format": {"bits": 12}})", "tap_format.bits: ein Vielfaches von 8 erwartet"},
      {R"({"io": {"frames": 0}})", "io.frames: 0 liegt nicht zwischen 1 und 65536"},
      {R"({"zustimmung": {"anfrage": "bald"}})", "zustimmung.anfrage: \"nie\" oder Objekt erwartet"},
      {R"({"zeit_ab": "bereit"})", "zeit_ab: unbekannter Ursprung \"bereit\" (start, erster_tap, erste_daten)"},
      {R"({"zeit_ab": 0})", "zeit_ab: Text erwartet"},
      {R"({"zeitplan": [{"aktion": "benachrichtigung"}]})", "zeitplan[0].ms fehlt"},
      {R"({"zeitplan": [{"ms": -1, "aktion": "benachrichtigung"}]})",
       "zeitplan[0].ms: -1 liegt nicht zwischen 0 und 2147483647"},
      {R"({"zeitplan": [{"ms": 5, "aktion": "explodiert"}]})", "zeitplan[0].aktion: unbekannte Aktion \"explodiert\"",
       true},
      {R"({"zeitplan": [{"ms": 5, "aktion": "eingabe_an", "objekt": 9}]})",
       "zeitplan[0].objekt: kein Prozess mit Objekt 9 im Szenario"},
      {R"({"geraete": [{"objekt": 9, "uid": "g"}], "zeitplan": [{"ms": 5, "aktion": "verschwindet", "objekt": 9}]})",
       "zeitplan[0].objekt: kein Prozess mit Objekt 9 im Szenario"},
      {R"({"zeitplan": [{"ms": 5, "aktion": "standard_ausgabe", "geraet": 9}]})",
       "zeitplan[0].geraet: kein Gerät mit Objekt 9 im Szenario"},
      {R"({"zeitplan": [{"ms": 5, "aktion": "zustimmung"}]})", "zeitplan[0]: \"audio\" oder \"bildschirm\" fehlt"},
      {R"({"lesefehler": [{"objekt": "system", "eigenschaft": "prs", "status": -50}]})",
       "lesefehler[0].eigenschaft: genau vier druckbare Zeichen erwartet (z. B. \"ppid\"), nicht \"prs\""},
      {R"({"lesefehler": [{"objekt": "system", "eigenschaft": "prs#", "status": -50, "groesse": 2}]})",
       "lesefehler[0]: entweder \"status\" oder \"groesse\", nicht beides"},
      {R"({"lesefehler": [{"objekt": "system", "eigenschaft": "prs#"}]})",
       "lesefehler[0]: \"status\" oder \"groesse\" fehlt"},
      {R"({"lesefehler": [{"objekt": 77, "eigenschaft": "ppid", "status": 1}]})",
       "lesefehler[0].objekt: kein Objekt 77 im Szenario"},
      {R"({"lesefehler": [{"objekt": "system", "eigenschaft": "dOut", "status": 1, "von_ms": 5, "bis_ms": 5}]})",
       "lesefehler[0].bis_ms: muss größer als von_ms sein"},
      {R"({"aufruffehler": [{"aufruf": "AudioDeviceStart2", "status": 1}]})",
       "aufruffehler[0].aufruf: unbekannter Aufruf \"AudioDeviceStart2\""},
      {R"({"aufruffehler": [{"aufruf": "AudioDeviceStart"}]})",
       "aufruffehler[0]: bewirkt nichts (\"status\", \"ohne_id\" oder \"verzoegerung_ms\" angeben)"},
      {R"({"aufruffehler": [{"aufruf": "AudioDeviceStop", "ohne_id": true}]})",
       "aufruffehler[0].ohne_id: nur bei den drei Create-Aufrufen möglich"},
      {R"({"aufruffehler": [{"aufruf": "AudioDeviceStop", "status": "!hog", "anzahl": 1, "nummer": 2}]})",
       "aufruffehler[0]: entweder \"anzahl\" oder \"nummer\", nicht beides"},
      {R"({"prozesse": [{"objekt": 5, "pid": 3, "ton": {"art": "sinus", "kanal": 2}}]})",
       "prozesse[0].ton.kanal: Kanal 2, aber tap_format hat 2 Kanäle (gezählt ab 0)"},
      {R"({"tap_format": {"kanaele": 1}, "zeitplan": [{"ms": 1, "aktion": "erscheint", "prozess": {"objekt": 5, "pid": 3, "ton": [{"art": "sinus"}, {"art": "sinus", "kanal": 1}]}}]})",
       "zeitplan[0].prozess.ton[1].kanal: Kanal 1, aber tap_format hat 1 Kanäle (gezählt ab 0)"},
      {R"({"prozesse": [{"objekt": 5, "pid": 3, "ton": {"art": "sinus", "kanal": -1}}]})",
       "prozesse[0].ton.kanal: -1 liegt nicht zwischen 0 und 63"},
      {R"({"io": {"drift_ppm": 100000}})", "io.drift_ppm: liegt nicht zwischen -100000 und 100000"},
      {R"({"io": {"drift_ppm": "schnell"}})", "io.drift_ppm: Zahl erwartet"},
      {R"({"io": {"jitter_ms": 1001}})", "io.jitter_ms: 1001 liegt nicht zwischen 0 und 1000"},
      {R"({"io": {"abweichungen": [{"art": "kaputt"}]}})",
       "io.abweichungen[0].art: unbekannte Art \"kaputt\" (ohne_liste, ohne_puffer, ohne_daten, null_kanaele, "
       "frames_mehr, frames_weniger, bytes_mehr)"},
      {R"({"io": {"abweichungen": [{"art": "ohne_daten", "jede": 0}]}})",
       "io.abweichungen[0].jede: 0 liegt nicht zwischen 1 und 1000000"},
      {R"({"io": {"abweichungen": [{"art": "bytes_mehr"}]}})", "io.abweichungen[0].anzahl fehlt"},
      {R"({"io": {"abweichungen": [{"art": "ohne_daten", "anzahl": 3}]}})",
       "io.abweichungen[0].anzahl: gilt nur für frames_mehr, frames_weniger und bytes_mehr"},
      {R"({"io": {"abweichungen": [{"art": "ohne_liste", "puffer": 0}]}})",
       "io.abweichungen[0].puffer: gilt nicht für \"ohne_liste\", die ganze Liste"},
      {R"({"io": {"abweichungen": [{"art": "ohne_daten", "puffer": 1}]}})",
       "io.abweichungen[0].puffer: Puffer 1, aber die Pufferliste hat 1 Puffer (gezählt ab 0)"},
      {R"({"io": {"abweichungen": [{"art": "ohne_daten", "puffer": 1, "ende": 3}]}})",
       "unbekannter Schlüssel io.abweichungen[0].ende"},
      {R"({"lesefehler": [{"objekt": "system", "eigenschaft": "dOut", "status": 1, "auslassen": -1}]})",
       "lesefehler[0].auslassen: -1 liegt nicht zwischen 0 und 9223372036854775807"},
      {R"({"zeitplan": [{"ms": 5, "aktion": "rate", "geraet": 9, "rate": 44100}]})",
       "zeitplan[0].geraet: kein Gerät mit Objekt 9 im Szenario"},
      {R"({"geraete": [{"objekt": 9, "uid": "g"}], "zeitplan": [{"ms": 5, "aktion": "rate", "geraet": 9}]})",
       "zeitplan[0].rate fehlt"},
      {R"({"zeitplan": [{"ms": 5, "aktion": "prozess_startet", "eintrag": {"pid": 7, "elter": 1}}]})",
       "unbekannter Schlüssel zeitplan[0].eintrag.elter"},
      {R"({"zeitplan": [{"ms": 5, "aktion": "prozess_endet"}]})", "zeitplan[0].pid fehlt"},
  };
  for (const auto& fall : faelle) {
    SCOPED_TRACE(fall.text);
    // The name has a directory part on purpose: a relative "datei" is resolved against "szen",
    // which the expected "szen/fehlt.wav" message depends on.
    auto s = szenarioAusJSON(fall.text, "szen/kaputt.json");
    // ASSERT leaves the whole test on the first text that is wrongly accepted, because calling
    // fehler() on a successful result would not be meaningful.
    ASSERT_FALSE(s);
    EXPECT_EQ(s.fehler().code, "simulation");
    EXPECT_EQ(s.fehler().ort, "Szenario szen/kaputt.json");
    // Scenario errors come from the reader, not from a system call, so no status is attached.
    EXPECT_FALSE(s.fehler().status);
    ASSERT_TRUE(s.fehler().hinweis);
    if (fall.nurAnfang) {
      // rfind with start position 0 can only match at position 0, so this is a prefix test. For
      // the JSON syntax cases only the part before the parser's own message, which sits inside the
      // parentheses, is fixed.
      EXPECT_EQ(s.fehler().hinweis->rfind(fall.hinweis, 0), 0u) << *s.fehler().hinweis;
    } else {
      EXPECT_EQ(*s.fehler().hinweis, fall.hinweis);
    }
  }
}

TEST(SimulationSzenarioTest, UnlesbareDateiWirdBenannt) {
  TempVerzeichnis tmp;
  // The file is never created, so this checks the not-found message with the full path behind the
  // "Szenario" prefix.
  auto fehlt = szenarioLesen((tmp.pfad() / "gibtsnicht.json").string());
  ASSERT_FALSE(fehlt);
  EXPECT_EQ(fehlt.fehler().description(), "Szenario " + (tmp.pfad() / "gibtsnicht.json").string() +
                                                ": Datei nicht gefunden");
  // The directory itself is passed, which must be refused with its own hint rather than being read
  // or reported as missing.
  auto verzeichnis = szenarioLesen(tmp.pfad().string());
  ASSERT_FALSE(verzeichnis);
  EXPECT_EQ(verzeichnis.fehler().hinweis, "ist ein Verzeichnis, keine Datei");
}

TEST(SimulationSzenarioTest, DateienWerdenNurBisZurGrenzeGelesen) {
  // A device named by mistake stops at the limit with an error instead of
  // filling memory; a regular file over the limit is refused by its size
  // (sparse here, so it costs no disk); a pipe, as a shell's `<(...)` gives
  // one, is read like a file.
  TempVerzeichnis tmp;
  // Creates an empty file and extends it with truncate to the requested size. The file is sparse,
  // so a size just over a limit takes no disk blocks. EXPECT is used instead of ASSERT because the
  // lambda must return the path.
  const auto duenn = [&](const std::string& name, std::size_t groesse) {
    const std::string pfad = (tmp.pfad() / name).string();
    // The temporary ofstream creates the file and closes it at the end of the statement, so
    // truncate finds an existing file.
    std::ofstream{pfad};
    EXPECT_EQ(::truncate(pfad.c_str(), static_cast<off_t>(groesse)), 0);
    return pfad;
  };
  // One byte past each limit, so exactly the limit is still accepted and the check is a strict
  // "greater than".
  const std::string grossesSzenario = duenn("gross.json", kSzenarioGrenze + 1);
  const std::string grosseWav = duenn("gross.wav", kWavGrenze + 1);

  int rohr[2];
  ASSERT_EQ(::pipe(rohr), 0);
  const std::string text = R"({"prozesse": [{"objekt": 5, "pid": 3}]})";
  // The text is far smaller than a pipe's buffer, so this write completes with no reader attached.
  // The write end is closed next, so the reader sees end-of-file right after the text.
  ASSERT_EQ(::write(rohr[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(rohr[1]);
  // Opening /dev/fd/N reaches the pipe's read end. A pipe reports no useful size, so the reader
  // has to read to end-of-file instead of trusting a size from stat.
  const std::string rohrPfad = "/dev/fd/" + std::to_string(rohr[0]);

  // Both readers are wrapped to return an empty string on success and the error description
  // otherwise, so one Fall table can hold both.
  const auto szenario = [](const std::string& pfad) {
    auto s = szenarioLesen(pfad);
    return s ? std::string() : s.fehler().description();
  };
  const auto wav = [](const std::string& pfad) {
    auto w = wavLesen(pfad);
    return w ? std::string() : w.fehler().description();
  };
  struct Fall {
    std::string pfad;
    std::function<std::string(const std::string&)> lesen;
    std::string fehler;  // empty: read fine
  };
  // /dev/zero is endless and reports no size, so only the bound on reading stops it. Scenario
  // errors carry the "Szenario " prefix, while WAV errors start directly with the path.
  const std::vector<Fall> faelle = {
      {"/dev/zero", szenario, "Szenario /dev/zero: Datei größer als 16 MiB"},
      {"/dev/zero", wav, "/dev/zero: größer als 1 GiB"},
      {grossesSzenario, szenario, "Szenario " + grossesSzenario + ": Datei größer als 16 MiB"},
      {grosseWav, wav, grosseWav + ": größer als 1 GiB"},
      {rohrPfad, szenario, ""},
  };
  for (const auto& fall : faelle) {
    SCOPED_TRACE(fall.pfad);
    EXPECT_EQ(fall.lesen(fall.pfad), fall.fehler);
  }
  ::close(rohr[0]);
}

// Runs the built tool with the scenario variable pointing at a device, end to end. The tool must
// refuse the scenario instead of hanging or exhausting memory.
TEST(SimulationSzenarioTest, EinGeraetAlsSzenarioBeendetDasWerkzeugMitFehler) {
  ProzessOptionen optionen;
  optionen.argumente = {"prozesse"};
  optionen.umgebung["ZAVREN_AUDIO_SIMULATION"] = "/dev/zero";
  const Lauf lauf = ausfuehren(binaer(), optionen);
  erwarteSzenarioAbgelehnt(lauf, "/dev/zero");
  // Standard output must be exactly one JSON error line with a trailing newline. Its detail is the
  // same description szenarioLesen produced in the test above.
  EXPECT_EQ(lauf.ausgabe,
            R"({"art":"fehler","code":"simulation","detail":"Szenario /dev/zero: Datei größer als 16 MiB"})"
            "\n");
}

TEST(SimulationSzenarioTest, WerteUndVorgabenKommenAn) {
  // "kommentar" is accepted at the top level and inside a process object, with any value type (a
  // list here, a number there).
  auto s = szenarioAusJSON(R"({
    "kommentar": ["überall erlaubt"],
    "zeit_ab": "erste_daten",
    "prozesse": [{"objekt": 7, "pid": "eigen", "bundle": "", "kommentar": 1},
                 {"objekt": 8, "pid": 9}],
    "prozesstabelle": [{"pid": 9, "pfad": "eigen", "eltern": "eigen", "app": {"richtlinie": "verboten"}}],
    "geraete": [{"objekt": 50, "uid": "a"}, {"objekt": 51, "uid": "b", "rate": 44100.0}],
    "lesefehler": [{"objekt": "tap", "eigenschaft": "uid ", "status": "!obj"},
                   {"objekt": 1, "eigenschaft": 1886548771, "status": 4294967246}],
    "zeitplan": [{"ms": 20, "aktion": "benachrichtigung"}, {"ms": 10, "aktion": "standard_ausgabe", "geraet": 0}]
  })", "x.json");
  ASSERT_TRUE(s) << s.fehler().description();
  EXPECT_EQ(s->name, "x.json");
  EXPECT_EQ(s->zeitAb, ZeitUrsprung::ersteDaten);
  ASSERT_EQ(s->prozesse.size(), 2u);
  // "eigen" as a pid resolves to the pid of the test process itself.
  EXPECT_EQ(s->prozesse[0].pid, ::getpid());
  // An empty bundle string stays present and empty, which is distinct from an omitted bundle (next
  // line).
  EXPECT_EQ(s->prozesse[0].bundle, std::optional<std::string>(""));
  EXPECT_FALSE(s->prozesse[1].bundle);
  EXPECT_FALSE(s->prozesse[1].eingabe);
  // "eigen" as a path resolves to the executable path of the test process, and "eigen" as the
  // parent resolves to its pid.
  EXPECT_EQ(s->prozesstabelle[0].pfad, procPfad(::getpid()));
  EXPECT_EQ(s->prozesstabelle[0].eltern, ::getpid());
  // The name "verboten" maps to policy 2, the top of the 0..2 range that numeric values are
  // checked against.
  EXPECT_EQ(s->prozesstabelle[0].app->richtlinie, 2);
  EXPECT_FALSE(s->standardAusgabe);  // the first device, decided by the system
  // An omitted rate defaults to 48000, and a rate written as a float (44100.0) is accepted.
  EXPECT_EQ(s->geraete[0].rate, 48000.0);
  EXPECT_EQ(s->geraete[1].rate, 44100.0);
  // The object name "tap" targets every tap rather than one object ID.
  EXPECT_EQ(s->lesefehler[0].ziel, Lesefehler::Ziel::jederTap);
  EXPECT_EQ(s->lesefehler[0].eigenschaft, kAudioDevicePropertyDeviceUID);  // "uid " keeps its blank
  EXPECT_EQ(s->lesefehler[0].status, kAudioHardwareBadObjectError);
  // The number 1 names the system object, while an eigenschaft given as a number is taken as the
  // selector value itself.
  EXPECT_EQ(s->lesefehler[1].objekt, kAudioObjectSystemObject);
  EXPECT_EQ(s->lesefehler[1].eigenschaft, kAudioHardwarePropertyProcessObjectList);
  // 4294967246 is 2^32 − 50, so the same 32 bits read as a signed OSStatus give −50.
  EXPECT_EQ(s->lesefehler[1].status, -50);  // an unsigned 32-bit status is the same bits
  // With no tap_format or io block given, 32 bits and 512 frames come from the defaults, and the
  // audio consent defaults to 0.
  EXPECT_EQ(s->tapFormat.bits, 32u);
  EXPECT_EQ(s->io.frames, 512u);
  EXPECT_EQ(s->zustimmung.audio, 0);
  // Entries keep the order of the text even though the second has the smaller ms. Device 0 is
  // accepted here and becomes kAudioObjectUnknown, while an unknown device 9 is refused in the
  // broken cases.
  EXPECT_EQ(s->zeitplan[1].art, Ereignis::Art::standardAusgabe);
  EXPECT_EQ(s->zeitplan[1].objekt, kAudioObjectUnknown);
}

// ---- WAV files ------------------------------------------------------------------------

TEST(SimulationSzenarioTest, WavDateienWerdenZuMono) {
  // Stereo 16-bit: left 0.5, right -0.25 average to 0.125.
  auto stereo = wavAusBytes(wavBytes(1, 16, 2, 22050, {0.5f, -0.25f, 0.5f, -0.25f}), "s.wav");
  ASSERT_TRUE(stereo) << stereo.fehler().description();
  EXPECT_EQ(stereo->rate, 22050.0);
  // Four interleaved values at two channels are two frames, so two mono samples.
  ASSERT_EQ(stereo->samples->size(), 2u);
  // The tolerance covers 16-bit quantisation: one step is 1/32768, about 3e-5.
  EXPECT_NEAR((*stereo->samples)[0], 0.125f, 1e-4);

  // Format tag 3 is IEEE float. 32-bit floats pass through unchanged, so an exact comparison is
  // used.
  auto gleitkomma = wavAusBytes(wavBytes(3, 32, 1, 48000, {0.75f, -1.0f}), "f.wav");
  ASSERT_TRUE(gleitkomma);
  EXPECT_EQ(*gleitkomma->samples, (std::vector<float>{0.75f, -1.0f}));

  // With 24 bits a step is 1/8388608, about 1.2e-7, so the tighter 1e-6 bound holds.
  auto tief = wavAusBytes(wavBytes(1, 24, 1, 8000, {-0.5f}), "t.wav");
  ASSERT_TRUE(tief);
  EXPECT_NEAR((*tief->samples)[0], -0.5f, 1e-6);

  // The last case is a bare 12-byte RIFF/WAVE header whose size field covers only "WAVE". The
  // explicit length is needed because the literal contains NUL bytes.
  const std::vector<std::pair<std::string, std::string>> kaputt = {
      {"kein RIFF", "keine WAV-Datei (RIFF/WAVE fehlt)"},
      {wavBytes(2, 4, 1, 8000, {}), "nicht unterstütztes WAV-Format (Format 2, 4 Bit); unterstützt: PCM 8/16/24/32 "
                                    "Bit, Gleitkomma 32/64 Bit"},
      {wavBytes(1, 16, 0, 8000, {}), "WAV-Datei ohne Kanäle"},
      {std::string("RIFF\x04\0\0\0WAVE", 12), "fmt-Block fehlt"},
  };
  for (const auto& [bytes, hinweis] : kaputt) {
    auto w = wavAusBytes(bytes, "k.wav");
    ASSERT_FALSE(w);
    // Every WAV error description is the name given to wavAusBytes, then ": ", then the hint.
    EXPECT_EQ(w.fehler().description(), "k.wav: " + hinweis);
  }
}

// A "datei" path is resolved against the scenario file's own directory, not the working directory,
// so the test writes both into a temp tree and reads the scenario by its full path.
TEST(SimulationSzenarioTest, WavPfadeSindRelativZumSzenario) {
  TempVerzeichnis tmp;
  fs::create_directory(tmp.pfad() / "ton");
  // 2400 samples at 24000 Hz is 0.1 s. The count is checked unchanged below.
  tmp.schreibe("ton/a.wav", wavBytes(1, 16, 1, 24000, sinus(1000, 24000, 2400)));
  tmp.schreibe("s.json", R"({"prozesse": [{"objekt": 5, "pid": 3, "ausgabe": true,
      "ton": {"art": "datei", "datei": "ton/a.wav", "beginn_ms": 250, "schleife": true, "amplitude": 0.5}}]})");
  auto s = szenarioLesen((tmp.pfad() / "s.json").string());
  ASSERT_TRUE(s) << s.fehler().description();
  // at(0) throws if no tone was read, and std::get throws if the first tone is not a recording, so
  // either failure ends the test with an exception.
  const auto& a = std::get<Aufnahme>(s->prozesse[0].toene.at(0));
  EXPECT_EQ(a.rate, 24000.0);
  EXPECT_EQ(a.samples->size(), 2400u);
  EXPECT_EQ(a.beginnMs, 250);
  EXPECT_TRUE(a.schleife);
  EXPECT_EQ(a.amplitude, 0.5);
}

// ---- the examples ---------------------------------------------------------------------

TEST(SimulationSzenarioTest, BeispieleSindGueltig) {
  // The demo's speech files are generated by scripts/demo; here any WAV of
  // the right name stands in, next to a copy of the scenario.
  int gelesen = 0;
  // Every .json file in the examples directory is read as a scenario. Other files there are
  // skipped.
  for (const auto& eintrag : fs::directory_iterator(quelle("examples"))) {
    if (eintrag.path().extension() != ".json") continue;
    SCOPED_TRACE(eintrag.path().string());
    TempVerzeichnis tmp;
    std::ifstream datei(eintrag.path());
    std::stringstream text;
    text << datei.rdbuf();
    // std::function lets the lambda call itself. It walks the whole JSON and writes a short 200 Hz
    // WAV under every string "datei" value it finds in any object, at any depth.
    std::function<void(const nlohmann::json&)> dateienAnlegen = [&](const nlohmann::json& j) {
      if (j.is_object()) {
        if (auto d = j.find("datei"); d != j.end() && d->is_string())
          tmp.schreibe(d->get<std::string>(), wavBytes(1, 16, 1, 48000, sinus(200, 48000, 4800)));
        for (const auto& [k, v] : j.items()) dateienAnlegen(v);
      } else if (j.is_array()) {
        for (const auto& v : j) dateienAnlegen(v);
      }
    };
    // A plain nlohmann parse throws on invalid JSON, which fails the test before the scenario
    // reader is even reached.
    dateienAnlegen(nlohmann::json::parse(text.str()));
    tmp.schreibe(eintrag.path().filename().string(), text.str());
    auto s = szenarioLesen((tmp.pfad() / eintrag.path().filename()).string());
    EXPECT_TRUE(s) << s.fehler().description();
    ++gelesen;
  }
  // Guards against an empty or wrong directory making the loop pass without checking anything.
  EXPECT_GE(gelesen, 3);
}

// ---- file and code agree ----------------------------------------------------------------

// The scenario of szenarien/vergleich.json, built in code.
Szenario vergleichInCpp() {
  Szenario s;
  s.name = "in C++";
  // The entries here have to match szenarien/vergleich.json value for value, since
  // DateiUndCppAntwortenGleich compares every answer the two produce.
  s.prozesse.push_back(prozess(101, 700, "com.beispiel.browser", false, true));
  s.prozesse.back().toene.push_back(Sinus{330, 0.1});
  s.prozesse.push_back(prozess(102, 812, "com.beispiel.konferenz.helper", true, false));
  // An empty bundle and no bundle (next line) differ, as WerteUndVorgabenKommenAn shows for the
  // reader.
  s.prozesse.push_back(prozess(103, 812, "", false, false));
  s.prozesse.push_back(prozess(104, ::getpid(), std::nullopt, true, false));

  // Positional aggregate initialisation: the values must follow TabellenProzess's field order.
  TabellenProzess browser{700, std::nullopt, "/Apps/Browser", std::nullopt, std::nullopt,
                          AppEintrag{"com.beispiel.browser", "Browser", 0}};
  TabellenProzess konferenz{800, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                            AppEintrag{"com.beispiel.konferenz", std::nullopt, 1}};
  TabellenProzess helfer{812, 800, "/Apps/Konferenz Helper", std::nullopt, 800, std::nullopt};
  // procPfad of the test's own pid is what "eigen" as a path resolves to in the file.
  TabellenProzess zweite{950, std::nullopt, procPfad(::getpid()), "zweite", std::nullopt, std::nullopt};
  s.prozesstabelle = {browser, konferenz, helfer, zweite};

  s.geraete = {Geraet{50, "SimLautsprecher", 48000}, Geraet{51, "com.zavrenstack.zavren-audio.alt", 44100}};
  s.standardAusgabe = 51;
  s.taps = {VorhandenerTap{60, "FREMDER-TAP"}};
  s.tapFormat.bits = 16;
  s.tapFormat.gleitkomma = false;
  s.tapFormat.kanaele = 1;
  s.zustimmung.bildschirm = 1;
  s.zustimmung.audio = 2;
  s.zustimmung.anfrage = Anfrage{true, 500, 0, std::nullopt};

  // The three injected read errors differ in kind: a is limited by anzahl, b reports a size of 2
  // only between 100 and 300 ms, and c fails the size query of the device list.
  Lesefehler a;
  a.objekt = 102;
  a.eigenschaft = kAudioProcessPropertyPID;
  a.status = kAudioHardwareBadObjectError;
  a.anzahl = 1;
  Lesefehler b;
  b.objekt = 101;
  b.eigenschaft = kAudioProcessPropertyIsRunningInput;
  b.groesse = 2;
  b.vonMs = 100;
  b.bisMs = 300;
  Lesefehler c;
  c.objekt = kAudioObjectSystemObject;
  c.eigenschaft = kAudioHardwarePropertyDevices;
  c.status = -50;
  c.abfrage = Abfrage::groesse;
  c.anzahl = 2;
  s.lesefehler = {a, b, c};

  Ereignis geraet;
  geraet.ms = 200;
  geraet.art = Ereignis::Art::standardAusgabe;
  geraet.objekt = 50;
  Ereignis neu;
  neu.ms = 100;
  neu.art = Ereignis::Art::erscheint;
  // Process 105 with pid 900 exists only from 100 ms on, so the earlier queries for object 105 and
  // pid 900 must fail in both systems.
  neu.prozess = prozess(105, 900, "neu", false, false);
  Ereignis weg;
  weg.ms = 300;
  weg.art = Ereignis::Art::verschwindet;
  weg.objekt = 101;
  Ereignis still;
  still.ms = 300;
  still.art = Ereignis::Art::eingabeAus;
  still.objekt = 102;
  s.zeitplan = {geraet, neu, weg, still};
  return s;
}

// Every answer of one read, as text: status, reported size and bytes.
std::string antwort(AudioHAL& hal, bool nurGroesse, AudioObjectID objekt, AudioObjectPropertySelector s) {
  // a is the property address built by glob for selector s, and it is used by both the size query
  // and the data query.
  auto a = glob(s);
  std::ostringstream o;
  // The size-only query records "status/size" and nothing else.
  if (nurGroesse) {
    std::uint32_t g = 0;
    o << hal.AudioObjectGetPropertyDataSize(objekt, &a, 0, nullptr, &g) << "/" << g;
    return o.str();
  }
  // Text properties deliver a CFStringRef, so for them the buffer size is 8 bytes, exactly one
  // pointer on a 64-bit platform.
  const bool istText = s == kAudioProcessPropertyBundleID || s == kAudioDevicePropertyDeviceUID ||
                       s == kAudioTapPropertyUID;
  unsigned char puffer[64] = {};
  // Scalar properties are asked with their exact size (4 for IDs, pids and flags, 8 for the
  // Float64 rate, the ASBD for the format). List properties get the whole 64 bytes, room for 16
  // object IDs.
  std::uint32_t g = istText ? 8 : sizeof(puffer);
  if (s == kAudioProcessPropertyPID || s == kAudioProcessPropertyIsRunningInput ||
      s == kAudioProcessPropertyIsRunningOutput || s == kAudioHardwarePropertyDefaultOutputDevice)
    g = 4;
  if (s == kAudioDevicePropertyNominalSampleRate) g = 8;
  if (s == kAudioTapPropertyFormat) g = sizeof(AudioStreamBasicDescription);
  // g is in and out: it goes in as the space offered and comes back as the bytes written, and that
  // returned count is what gets printed.
  const OSStatus status = hal.AudioObjectGetPropertyData(objekt, &a, 0, nullptr, &g, puffer);
  o << status << "/" << g << ":";
  // memcpy takes the pointer out of the byte buffer without an aligned cast. The returned string
  // is released because the caller owns the reference it receives.
  if (status == 0 && istText) {
    CFStringRef ref;
    std::memcpy(&ref, puffer, sizeof(ref));
    o << (ref ? "\"" + CFStringText(ref) + "\"" : std::string("null"));
    CFRelease(ref);
  } else if (status == 0) {
    // Dumps the g bytes written, capped at the buffer's size, as two hex digits each, so any
    // differing byte shows in the compared text.
    for (std::uint32_t i = 0; i < std::min<std::uint32_t>(g, sizeof(puffer)); ++i)
      o << std::hex << std::setw(2) << std::setfill('0') << static_cast<int>(puffer[i]);
  }
  return o.str();
}

// Asks every pairing of 10 objects, 13 selectors and both query kinds, which gives 260 lines. This
// includes the undefined object 999 and an unknown selector, so failure statuses must agree as
// well as values. Then come 6 pid lookups and one consent line.
std::vector<std::string> alleAntworten(SimuliertesAudioSystem& sim) {
  const std::vector<AudioObjectID> objekte = {1, 50, 51, 60, 101, 102, 103, 104, 105, 999};
  const std::vector<AudioObjectPropertySelector> eigenschaften = {
      kAudioHardwarePropertyProcessObjectList, kAudioHardwarePropertyDevices, kAudioHardwarePropertyTapList,
      kAudioHardwarePropertyDefaultOutputDevice, kAudioProcessPropertyPID, kAudioProcessPropertyIsRunningInput,
      kAudioProcessPropertyIsRunningOutput, kAudioProcessPropertyBundleID, kAudioDevicePropertyDeviceUID,
      kAudioDevicePropertyNominalSampleRate, kAudioTapPropertyUID, kAudioTapPropertyFormat, ZAVREN_VIERER('x', 'x', 'x', 'x')};
  std::vector<std::string> alle;
  for (auto o : objekte)
    for (auto e : eigenschaften)
      for (bool g : {true, false}) alle.push_back(std::to_string(o) + " " + antwort(sim, g, o, e));
  // Pids 0 and 4242 belong to no scenario process, and 900 exists only from 100 ms on.
  for (pid_t pid : {0, 700, 812, 900, ::getpid(), 4242}) {
    auto [status, objekt] = objektVonPID(sim, pid);
    alle.push_back("id2p " + std::to_string(pid) + " " + std::to_string(status) + " " + std::to_string(objekt));
  }
  alle.push_back("zustimmung " + std::to_string(sim.preflight("kTCCServiceScreenCapture")) + " " +
                 std::to_string(sim.preflight("kTCCServiceAudioCapture")));
  return alle;
}

// Lists what the simulated identity answers for each pid in the table plus one unknown pid.
// Missing values print as "-" and a missing parent pid as −9, a value no real pid can have.
std::vector<std::string> identitaet(const Szenario& s) {
  SimulierteIdentitaet id(s);
  std::vector<std::string> alle;
  auto text = [](const std::optional<std::string>& t) { return t ? *t : std::string("-"); };
  for (pid_t pid : {700, 800, 812, 950, ::getpid(), 4242}) {
    auto app = id.runningApplicationWithProcessIdentifier(pid);
    alle.push_back(std::to_string(pid) + " " + std::to_string(id.proc_pidinfo_ppid(pid).value_or(-9)) + " " +
                   text(id.proc_pidpath(pid)) + " " + text(id.proc_name(pid)) + " " +
                   std::to_string(id.responsibility_get_pid_responsible_for_pid()(pid)) + " " +
                   (app ? text(app->bundleIdentifier) + "/" + text(app->localizedName) + "/" +
                              std::to_string(app->activationPolicy)
                        : std::string("keine App")));
  }
  // The number of running applications with the konferenz bundle also has to agree.
  alle.push_back(std::to_string(id.runningApplicationsWithBundleIdentifier("com.beispiel.konferenz").size()));
  return alle;
}

TEST(SimulationSzenarioTest, DateiUndCppAntwortenGleich) {
  auto gelesen = szenarioLesen(quelle("tests/coreaudio/szenarien/vergleich.json"));
  ASSERT_TRUE(gelesen) << gelesen.fehler().description();
  const Szenario cpp = vergleichInCpp();
  EXPECT_EQ(identitaet(*gelesen), identitaet(cpp));

  // With manual time, only zeitSetzen moves the clock, so both systems are queried at exactly the
  // same instants.
  SimuliertesAudioSystem::Optionen hand;
  hand.handgesteuerteZeit = true;
  auto ausDatei = SimuliertesAudioSystem::erzeugen(*gelesen, hand);
  auto ausCpp = SimuliertesAudioSystem::erzeugen(cpp, hand);
  // 0 is before every event. 100 brings the new process and opens b's window, and 150 lies inside
  // it. 200 switches the default output. 300 removes process 101, turns off 102's input and is b's
  // bisMs.
  for (std::int64_t ms : {0, 100, 150, 200, 300}) {
    SCOPED_TRACE(ms);
    ausDatei->zeitSetzen(ms);
    ausCpp->zeitSetzen(ms);
    const auto a = alleAntworten(*ausDatei);
    const auto b = alleAntworten(*ausCpp);
    // The sizes are asserted first so the indexed loop stays in range.
    ASSERT_EQ(a.size(), b.size());
    // Comparing line by line makes a failure name the single differing answer instead of printing
    // both 267-line lists.
    for (std::size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i], b[i]);
  }
}

}  // namespace
}  // namespace zavren::test
