#include "coreaudio/aggregat_beschreibung.h"

#include <utility>

namespace zavren {

OSStatus AggregatBeschreibung::pruefen(const JSON& beschreibung, const UIDVergeben& uidVergeben, const TapDa& tapDa,
                                       AggregatBeschreibung& aus) {
  if (beschreibung.art() != JSON::Art::objekt) return kAudio_ParamError;
  const JSON* uid = beschreibung.wert("uid");
  if (uid == nullptr || uid->art() != JSON::Art::text || uid->alsText().empty()) return kAudio_ParamError;
  if (uidVergeben(uid->alsText())) return kAudioHardwareIllegalOperationError;
  std::vector<std::string> tapUIDs;
  if (const JSON* liste = beschreibung.wert("taps")) {
    if (liste->art() != JSON::Art::liste) return kAudio_ParamError;
    for (const JSON& eintrag : liste->alsListe()) {
      if (eintrag.art() != JSON::Art::objekt) return kAudio_ParamError;
      const JSON* tapUID = eintrag.wert("uid");
      if (tapUID == nullptr || tapUID->art() != JSON::Art::text || !tapDa(tapUID->alsText())) return kAudio_ParamError;
      tapUIDs.push_back(tapUID->alsText());
    }
  }
  aus.uid = uid->alsText();
  aus.tapUIDs = std::move(tapUIDs);
  return 0;
}

}  // namespace zavren
