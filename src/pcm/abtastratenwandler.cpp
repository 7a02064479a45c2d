#include "pcm/abtastratenwandler.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <numeric>
#include <string>

namespace zavren {

namespace {

CoreAudioFehler fehler(std::string ort, std::string hinweis) {
  return CoreAudioFehler(std::move(ort), std::nullopt, "core_audio", std::move(hinweis));
}

}  // namespace

std::string Abtastratenwandler::rateText(double rate) {
  if (std::isnan(rate)) return "nan";
  if (std::isinf(rate)) return rate > 0 ? "inf" : "-inf";
  char puffer[64];
  const double betrag = std::fabs(rate);
  // Plain decimal for the everyday range, exponent form for the extremes
  // (as 1e+16 or 1e-05), so no text grows to hundreds of digits.
  const bool dezimal = betrag == 0 || (betrag >= 1e-4 && betrag < 9007199254740992.0);
  const auto format = dezimal ? std::chars_format::fixed : std::chars_format::scientific;
  const auto [ende, ec] = std::to_chars(puffer, puffer + sizeof puffer, rate, format);
  std::string text(puffer, ec == std::errc() ? ende : puffer);
  if (dezimal && text.find('.') == std::string::npos) text += ".0";
  return text;
}

Abtastratenwandler::Abtastratenwandler(double quellRate, std::uint32_t maxBlock, std::unique_ptr<Konverter> konverter,
                                       std::unique_ptr<PCMPuffer> eingabe, std::unique_ptr<PCMPuffer> ausgabe,
                                       Stille stille, std::unique_ptr<PCMPuffer> nullEingabe,
                                       std::unique_ptr<PCMPuffer> nullAusgabe)
    : quellRate_(quellRate),
      maxBlock_(maxBlock),
      konverter_(std::move(konverter)),
      eingabe_(std::move(eingabe)),
      ausgabe_(std::move(ausgabe)),
      eingabeZeiger_(eingabe_->daten()),
      stille_(stille),
      nullEingabe_(std::move(nullEingabe)),
      nullAusgabe_(std::move(nullAusgabe)) {}

// While nothing plays, the input is zeros at real time's pace, and
// converting them costs the engine as much work as sound does. The engine
// is linear and time-invariant: once every sample inside it (its filter's
// memory, the input it holds back, the output it has not handed out yet)
// stems from zeros, its state is all zeros, and further zeros only move the
// stream on. For the output to come out as if the zeros had gone in, the
// move must be by whole periods of the ratio: after q input samples the
// engine's phase is where it was, with p more output samples, all zero. That
// needs the rates as whole numbers (the ratio reduced to p/q); any other
// rate never skips. (The engine's transform blocks are not whole periods,
// and at ratios of many phases its phase steps are not exact either, so
// sound after a skip meets them at another place: same samples up to
// round-off.)
Abtastratenwandler::Stille Abtastratenwandler::stilleFuer(double quellRate, double zielRate) {
  // Beyond this a period is no longer a small part of a block of silence,
  // and p times a count of periods could overflow.
  constexpr double kGroesstePeriode = 1 << 24;
  const auto ganz = [](double r) { return std::isfinite(r) && r >= 1 && r == std::floor(r) && r <= 1e15; };
  if (!ganz(quellRate) || !ganz(zielRate)) return {};
  const auto quelle = static_cast<std::uint64_t>(quellRate);
  const auto ziel = static_cast<std::uint64_t>(zielRate);
  const std::uint64_t teiler = std::gcd(quelle, ziel);
  const std::uint64_t p = ziel / teiler;
  const std::uint64_t q = quelle / teiler;
  if (static_cast<double>(p) > kGroesstePeriode || static_cast<double>(q) > kGroesstePeriode) return {};
  // Settled: after an impulse, the engine's last non-zero output comes
  // within 0.12 s of further input (measured from 8000 to 192000 Hz, the
  // longest at 8000 -> 48000 Hz); a whole second of zeros since the last
  // sound leaves nothing of it inside.
  return Stille{p, q, quelle};
}

Ergebnis<std::unique_ptr<Abtastratenwandler>> Abtastratenwandler::erzeugen(double quellRate, double zielRate,
                                                                          std::uint32_t maxBlock,
                                                                          const KonverterFabrik& fabrik) {
  if (!std::isfinite(quellRate) || !(quellRate > 0)) {
    return fehler("Abtastratenwandler", "ungültige Quellrate " + rateText(quellRate));
  }
  const std::string strecke = rateText(quellRate) + " → " + rateText(zielRate) + " Hz";
  const auto quelle = PCMFormat::anlegen(quellRate);
  const auto ziel = PCMFormat::anlegen(zielRate);
  if (!quelle || !ziel) return fehler("AVAudioFormat", "Format " + strecke + " nicht anlegbar");

  std::unique_ptr<Konverter> konverter = fabrik ? fabrik(*quelle, *ziel) : nullptr;
  if (!konverter) return fehler("AVAudioConverter", "Wandler " + strecke + " nicht anlegbar");

  // Room for one whole block's output plus slack, so one conversion call
  // usually takes a whole block; a count beyond 32 bits cannot be a buffer.
  const double kapazitaet = std::ceil(static_cast<double>(maxBlock) * zielRate / quellRate) + 1024.0;
  if (!(kapazitaet <= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))) {
    return fehler("AVAudioPCMBuffer", "Puffer nicht anlegbar");
  }
  auto eingabe = PCMPuffer::anlegen(maxBlock);
  auto ausgabe = PCMPuffer::anlegen(static_cast<std::uint32_t>(kapazitaet));
  if (!eingabe || !ausgabe || eingabe->daten() == nullptr) {
    return fehler("AVAudioPCMBuffer", "Puffer nicht anlegbar");
  }
  // The zero buffers are made here, once, so that skipping silence never
  // allocates; without them the converter simply never skips.
  Stille stille = stilleFuer(quellRate, zielRate);
  std::unique_ptr<PCMPuffer> nullEingabe;
  std::unique_ptr<PCMPuffer> nullAusgabe;
  if (stille.q != 0) {
    nullEingabe = PCMPuffer::anlegen(maxBlock);
    nullAusgabe = PCMPuffer::anlegen(ausgabe->kapazitaet());
    if (!nullEingabe || !nullAusgabe || nullEingabe->daten() == nullptr || nullAusgabe->daten() == nullptr) {
      stille = {};
    }
  }
  return std::unique_ptr<Abtastratenwandler>(
      new Abtastratenwandler(quellRate, maxBlock, std::move(konverter), std::move(eingabe), std::move(ausgabe),
                             stille, std::move(nullEingabe), std::move(nullAusgabe)));
}

Ergebnis<void> Abtastratenwandler::wandle(std::uint32_t anzahl, const Senke& senke) {
  if (anzahl == 0) return {};
  // More than the input buffer holds would read past it; refused rather
  // than silently shortened.
  if (anzahl > maxBlock_) {
    return fehler("Abtastratenwandler", "Block von " + std::to_string(anzahl) + " Samples größer als " +
                                            std::to_string(maxBlock_));
  }
  // Zeros at the block's end, counted from the back: with sound this stops
  // at the first sample, so the scan costs next to nothing; -0.0 counts as
  // zero, NaN does not.
  std::uint32_t nullenAmEnde = 0;
  while (nullenAmEnde < anzahl && eingabeZeiger_[anzahl - 1 - nullenAmEnde] == 0.0f) ++nullenAmEnde;

  if (nullenAmEnde == anzahl) {
    if (stille_.q != 0 && nullenInFolge_ >= stille_.ruheAb) {
      // Settled: whole periods become zeros for the sink, the rest waits.
      const std::uint64_t nullen = ausstehendeNullen_ + anzahl;
      ausstehendeNullen_ = nullen % stille_.q;
      std::uint64_t rest = nullen / stille_.q * stille_.p;
      uebersprungeneAusgabe_ += rest;
      while (rest > 0) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(rest, nullAusgabe_->kapazitaet()));
        if (senke) senke(std::span<const float>(nullAusgabe_->daten(), n));
        rest -= n;
      }
      return {};
    }
    nullenInFolge_ = std::min(nullenInFolge_ + anzahl, stille_.ruheAb);
  } else {
    // Sound: the zeros held back go in first, so the engine sees the stream
    // as it was, only shifted by whole periods.
    auto nachgereicht = nullenNachreichen(senke);
    if (!nachgereicht) return nachgereicht;
    nullenInFolge_ = std::min<std::uint64_t>(nullenAmEnde, stille_.ruheAb);
  }
  return einmalGeben(*eingabe_, anzahl, senke);
}

Ergebnis<void> Abtastratenwandler::einmalGeben(PCMPuffer& puffer, std::uint32_t anzahl, const Senke& senke) {
  puffer.setzeLaenge(anzahl);
  bool uebergeben = false;
  const PCMPuffer* eingabe = &puffer;
  // Offers the whole block once; every later request within this call finds
  // nothing for now.
  return lauf(senke, [&uebergeben, eingabe](std::uint32_t, EingabeStatus* status) -> const PCMPuffer* {
    if (uebergeben) {
      *status = EingabeStatus::NoDataNow;
      return nullptr;
    }
    uebergeben = true;
    *status = EingabeStatus::HaveData;
    return eingabe;
  });
}

Ergebnis<void> Abtastratenwandler::nullenNachreichen(const Senke& senke) {
  while (ausstehendeNullen_ > 0) {
    const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(ausstehendeNullen_, nullEingabe_->kapazitaet()));
    ausstehendeNullen_ -= n;
    auto gegeben = einmalGeben(*nullEingabe_, n, senke);
    if (!gegeben) return gegeben;
  }
  return {};
}

Ergebnis<void> Abtastratenwandler::abschliessen(const Senke& senke) {
  auto nachgereicht = nullenNachreichen(senke);
  if (!nachgereicht) return nachgereicht;
  return lauf(senke, [](std::uint32_t, EingabeStatus* status) -> const PCMPuffer* {
    *status = EingabeStatus::EndOfStream;
    return nullptr;
  });
}

Ergebnis<void> Abtastratenwandler::lauf(const Senke& senke, const Konverter::EingabeBlock& block) {
  for (;;) {
    ausgabe_->setzeLaenge(0);
    std::optional<std::string> fehlerText;
    const int status = konverter_->konvertiere(*ausgabe_, fehlerText, block);
    const std::uint32_t n = ausgabe_->laenge();
    // Output that came together with an error still reaches the sink.
    if (n > 0 && ausgabe_->daten() != nullptr && senke) senke(std::span<const float>(ausgabe_->daten(), n));
    switch (status) {
      case static_cast<int>(KonvertierStatus::HaveData):
        if (n == 0) return {};
        continue;  // the output buffer was full
      case static_cast<int>(KonvertierStatus::InputRanDry):
      case static_cast<int>(KonvertierStatus::EndOfStream):
        return {};
      case static_cast<int>(KonvertierStatus::Error):
        return fehler("AVAudioConverter.convert", fehlerText.value_or("unbekannter Fehler"));
      default:
        return fehler("AVAudioConverter.convert", "unbekannter Status " + std::to_string(status));
    }
  }
}

}  // namespace zavren
