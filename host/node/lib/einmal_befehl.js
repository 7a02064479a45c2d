// Runs one of the one-shot commands (version, berechtigung, prozesse): starts
// the tool, waits for it to end and resolves with the one line it printed on
// standard output, or rejects with a ZavrenAudioError carrying the tool's
// "fehler" event (on standard output for these commands) and exit code.
// An abort through the signal ends the tool and rejects once it is gone.

import { WerkzeugProzess } from './werkzeug_prozess.js';
import { ZeilenLeser, zeileAlsObjekt } from './zeilen_leser.js';
import { fehlerFuerEnde, ZavrenAudioError } from './zavren_audio_fehler.js';

export async function einmalAusfuehren(befehl, erwarteteArt, start) {
  let zeile = null;
  const zeilen = new ZeilenLeser((text) => {
    const objekt = zeileAlsObjekt(text);
    if (objekt?.art === erwarteteArt) zeile = objekt;
    else if (objekt) prozess.merken(objekt);
  });
  const prozess = new WerkzeugProzess(befehl, start, { beiStdout: (stueck) => zeilen.schreiben(stueck) });
  const ende = await prozess.ende;
  if (ende.startFehler) throw ende.startFehler;
  if (prozess.abgebrochen) throw prozess.abbruchFehler(ende);
  zeilen.beenden();
  if (ende.exitCode === 0 && zeile) return zeile;
  if (ende.exitCode === 0) {
    throw new ZavrenAudioError(`zavren-audio ${befehl} printed no "${erwarteteArt}" line`, { exitCode: 0 });
  }
  throw fehlerFuerEnde(befehl, { ...ende, fehler: prozess.letzterFehler, warnung: prozess.letzteWarnung });
}
