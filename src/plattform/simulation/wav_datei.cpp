/*
 * Turns RIFF/WAVE bytes into a mono Aufnahme. It walks the chunks after the 12-byte header to find
 * `fmt ` and `data`, checks that the layout is supported, and averages each frame's channels into
 * a shared float vector. wavLesen reads the file up to kWavGrenze, maps each read problem to a
 * hint, and then hands the bytes to wavAusBytes.
 */
#include "plattform/simulation/wav_datei.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <variant>
#include <vector>

#include "plattform/simulation/begrenzt_lesen.h"

namespace zavren::simulation {

namespace {

constexpr std::uint16_t kFormatPCM = 1;
constexpr std::uint16_t kFormatFloat = 3;
constexpr std::uint16_t kFormatErweiterbar = 0xFFFE;

CoreAudioFehler problem(const std::string& pfad, std::string hinweis) {
  return CoreAudioFehler(pfad, std::nullopt, "simulation", std::move(hinweis));
}

// Little-endian value of `bytes` bytes at `pos`; for example, 0x10 0x00 gives 16. Callers check
// the bounds before calling.
std::uint32_t le(const std::string& b, std::size_t pos, int bytes) {
  std::uint32_t wert = 0;
  for (int i = bytes - 1; i >= 0; --i) wert = (wert << 8) | static_cast<unsigned char>(b[pos + i]);
  return wert;
}

// One sample of the given layout as a float in -1..1.
float sample(const char* p, std::uint16_t format, std::uint16_t bits) {
  // Float data is copied bit for bit; integer data is scaled so that the most negative code maps
  // to -1.0, so 16-bit 0x8000 gives -1.0.
  if (format == kFormatFloat) {
    if (bits == 32) {
      float f;
      std::memcpy(&f, p, 4);
      return f;
    }
    double d;
    std::memcpy(&d, p, 8);
    return static_cast<float>(d);
  }
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  switch (bits) {
    case 8:
      return (static_cast<int>(u[0]) - 128) / 128.0f;  // 8-bit WAV is unsigned
    case 16:
      return static_cast<std::int16_t>(u[0] | (u[1] << 8)) / 32768.0f;
    case 24: {
      std::int32_t v = u[0] | (u[1] << 8) | (u[2] << 16);
      // Sign-extends bit 23: 0xFFFFFF becomes -1, which is -1/8388608.
      if (v & 0x800000) v -= 0x1000000;
      return static_cast<float>(v / 8388608.0);
    }
    // Only 32-bit PCM reaches this case, because the support check admits no other width.
    default: {
      std::uint32_t v = u[0] | (u[1] << 8) | (u[2] << 16) | (static_cast<std::uint32_t>(u[3]) << 24);
      return static_cast<float>(static_cast<std::int32_t>(v) / 2147483648.0);
    }
  }
}

}  // namespace

Ergebnis<Aufnahme> wavAusBytes(const std::string& b, const std::string& pfad) {
  if (b.size() < 12 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WAVE") != 0)
    return problem(pfad, "keine WAV-Datei (RIFF/WAVE fehlt)");

  bool fmtGefunden = false;
  std::uint16_t format = 0, kanaele = 0, bits = 0, block = 0;
  std::uint32_t rate = 0;
  std::size_t datenAnfang = 0, datenLaenge = 0;
  bool datenGefunden = false;

  std::size_t pos = 12;
  // A chunk header takes 8 bytes (id and length), so the walk ends once no full header is left.
  while (pos + 8 <= b.size()) {
    const std::string id = b.substr(pos, 4);
    const std::size_t laenge = le(b, pos + 4, 4);
    const std::size_t inhalt = pos + 8;
    const std::size_t verfuegbar = b.size() - inhalt;
    if (id == "fmt ") {
      if (laenge < 16 || verfuegbar < 16) return problem(pfad, "fmt-Block zu kurz");
      format = static_cast<std::uint16_t>(le(b, inhalt, 2));
      kanaele = static_cast<std::uint16_t>(le(b, inhalt + 2, 2));
      rate = le(b, inhalt + 4, 4);
      block = static_cast<std::uint16_t>(le(b, inhalt + 12, 2));
      bits = static_cast<std::uint16_t>(le(b, inhalt + 14, 2));
      if (format == kFormatErweiterbar) {
        if (laenge < 26 || verfuegbar < 26) return problem(pfad, "fmt-Block zu kurz");
        // In the extensible layout the sub-format GUID starts at offset 24, and its first two
        // bytes hold the real code, 1 or 3, which the support check then tests.
        format = static_cast<std::uint16_t>(le(b, inhalt + 24, 2));  // first bytes of the sub-format GUID
      }
      fmtGefunden = true;
    } else if (id == "data") {
      datenAnfang = inhalt;
      datenLaenge = std::min(laenge, verfuegbar);  // a stream writer may leave the size unset
      datenGefunden = true;
      // The walk stops at `data`: chunks after it are ignored, and a `fmt ` placed after `data` is
      // never seen, so the call fails with "fmt-Block fehlt".
      break;
    }
    // A chunk that claims more bytes than remain ends the walk; if `data` has not been found by
    // then, the call fails.
    if (laenge > verfuegbar) break;
    // A 5-byte chunk at offset 12 puts the next one at 12 + 8 + 5 + 1 = 26.
    pos = inhalt + laenge + (laenge & 1);  // chunks are padded to even lengths
  }
  if (!fmtGefunden) return problem(pfad, "fmt-Block fehlt");
  if (!datenGefunden) return problem(pfad, "data-Block fehlt");

  const bool unterstuetzt = (format == kFormatPCM && (bits == 8 || bits == 16 || bits == 24 || bits == 32)) ||
                            (format == kFormatFloat && (bits == 32 || bits == 64));
  if (!unterstuetzt)
    return problem(pfad, "nicht unterstütztes WAV-Format (Format " + std::to_string(format) + ", " +
                             std::to_string(bits) + " Bit); unterstützt: PCM 8/16/24/32 Bit, Gleitkomma 32/64 Bit");
  if (kanaele == 0) return problem(pfad, "WAV-Datei ohne Kanäle");
  if (rate == 0) return problem(pfad, "WAV-Datei mit Rate 0");
  const std::size_t bytesProSample = bits / 8;
  // A block alignment smaller than one frame is raised so that frames never overlap; for example,
  // 16-bit stereo gives 4.
  if (block < kanaele * bytesProSample) block = static_cast<std::uint16_t>(kanaele * bytesProSample);

  // A trailing partial frame is dropped.
  const std::size_t frames = datenLaenge / block;
  auto mono = std::make_shared<std::vector<float>>(frames);
  // Every channel gets equal weight, so the result stays within the range of its inputs.
  const float anteil = 1.0f / static_cast<float>(kanaele);
  for (std::size_t i = 0; i < frames; ++i) {
    const char* frame = b.data() + datenAnfang + i * block;
    float summe = 0.0f;
    for (std::uint16_t k = 0; k < kanaele; ++k) summe += sample(frame + k * bytesProSample, format, bits);
    (*mono)[i] = summe * anteil;
  }

  // Gain, start time and loop keep the defaults of Aufnahme.
  Aufnahme aufnahme;
  aufnahme.pfad = pfad;
  aufnahme.samples = std::move(mono);
  aufnahme.rate = rate;
  return aufnahme;
}

Ergebnis<Aufnahme> wavLesen(const std::string& pfad) {
  // The bounded read keeps a device or an endless stream from filling memory.
  auto gelesen = begrenztLesen(pfad, kWavGrenze);
  if (const auto* p = std::get_if<Leseproblem>(&gelesen)) {
    switch (p->art) {
      case Leseproblem::Art::nichtGefunden:
        return problem(pfad, "Datei nicht gefunden");
      case Leseproblem::Art::nichtOeffenbar:
        return problem(pfad, "nicht lesbar: " + std::string(std::strerror(p->fehlernummer)));
      case Leseproblem::Art::verzeichnis:
        return problem(pfad, "nicht lesbar: " + std::string(std::strerror(EISDIR)));
      case Leseproblem::Art::zuGross:
        static_assert(kWavGrenze == std::size_t{1} << 30, "the message names the limit");
        return problem(pfad, "größer als 1 GiB");
      // A read error, like any unlisted case, gets the generic hint.
      case Leseproblem::Art::leseFehler:
        break;
    }
    return problem(pfad, "nicht lesbar");
  }
  return wavAusBytes(std::get<std::string>(gelesen), pfad);
}

}  // namespace zavren::simulation
