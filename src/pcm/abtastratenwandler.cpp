#include "pcm/abtastratenwandler.h"

#include <charconv>
#include <cmath>
#include <limits>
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
                                       std::unique_ptr<PCMPuffer> eingabe, std::unique_ptr<PCMPuffer> ausgabe)
    : quellRate_(quellRate),
      maxBlock_(maxBlock),
      konverter_(std::move(konverter)),
      eingabe_(std::move(eingabe)),
      ausgabe_(std::move(ausgabe)),
      eingabeZeiger_(eingabe_->daten()) {}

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
  return std::unique_ptr<Abtastratenwandler>(new Abtastratenwandler(
      quellRate, maxBlock, std::move(konverter), std::move(eingabe), std::move(ausgabe)));
}

Ergebnis<void> Abtastratenwandler::wandle(std::uint32_t anzahl, const Senke& senke) {
  if (anzahl == 0) return {};
  // More than the input buffer holds would read past it; refused rather
  // than silently shortened.
  if (anzahl > maxBlock_) {
    return fehler("Abtastratenwandler", "Block von " + std::to_string(anzahl) + " Samples größer als " +
                                            std::to_string(maxBlock_));
  }
  eingabe_->setzeLaenge(anzahl);
  bool uebergeben = false;
  const PCMPuffer* eingabe = eingabe_.get();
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

Ergebnis<void> Abtastratenwandler::abschliessen(const Senke& senke) {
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
