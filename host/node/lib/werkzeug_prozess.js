// One running zavren-audio process: starts it, turns its standard error into
// events, remembers what it reported, and ends it the way it expects to be
// ended: SIGTERM, then waiting, and SIGKILL only when it is still there after
// STOPP_FRIST_MS (its own clean-up gives up after 5 s and exits by itself).

import { spawn } from 'node:child_process';
import { Protokoll } from './warteschlange.js';
import { ZeilenLeser, zeileAlsObjekt } from './zeilen_leser.js';
import { STOPP_FRIST_MS, ZavrenAudioFehler } from './zavren_audio_fehler.js';

export class WerkzeugProzess {
  #kind;
  #stoppZeitgeber = null;
  #stoppAngefordert = false;
  #beimEnden;
  #ende;

  // Events from standard error, in order, for any number of readers.
  ereignisse = new Protokoll();
  letzterFehler = null;
  letzteWarnung = null;
  beendet = null;
  killed = false;
  // True from the moment the process is asked to stop or has exited: from
  // then on its output is read to the end without pausing.
  endet = false;

  // stdin "pipe" ties the tool's life to the host's: if the host dies, the
  // pipe closes and the tool ends in order by itself. beiStdout gets the raw
  // chunks of standard output; beimEnden runs once when endet becomes true.
  constructor(befehl, { programm, umgebung, argumente }, { stdin = 'ignore', beiStdout, beimEnden = () => {} }) {
    this.befehl = befehl;
    this.#beimEnden = beimEnden;
    this.#kind = spawn(programm, argumente, { stdio: [stdin, 'pipe', 'pipe'], env: umgebung });
    this.pid = this.#kind.pid;

    const stderr = new ZeilenLeser((zeile) => {
      const ereignis = zeileAlsObjekt(zeile);
      if (ereignis) this.merken(ereignis);
    });
    this.#kind.stderr.on('data', (stueck) => stderr.schreiben(stueck));
    this.#kind.stderr.on('end', () => stderr.beenden());
    this.#kind.stdout.on('data', beiStdout);
    // An open stdin pipe whose reader is gone must not crash the host.
    this.#kind.stdin?.on('error', () => {});

    this.#ende = new Promise((erfuellen) => {
      this.#kind.on('error', (fehler) => {
        // Only a failed start ends here; a failed kill of a process that is
        // already gone changes nothing.
        if (this.pid !== undefined) return;
        this.#endeErreicht();
        this.ereignisse.beenden();
        erfuellen({
          startFehler: new ZavrenAudioFehler(`zavren-audio ${befehl} could not be started (${programm}): ${fehler.message}`, {
            cause: fehler,
          }),
        });
      });
      this.#kind.once('exit', () => {
        clearTimeout(this.#stoppZeitgeber);
        this.#endeErreicht();
      });
      this.#kind.once('close', (exitCode, signal) => {
        this.#kind.stdin?.destroy();
        this.ereignisse.beenden();
        erfuellen({ exitCode, signal, killed: this.killed, stoppAngefordert: this.#stoppAngefordert });
      });
    });
  }

  // Records an event from either channel (watch and the one-shot commands
  // report their fehler on standard output).
  merken(ereignis) {
    if (ereignis.art === 'fehler') this.letzterFehler = ereignis;
    else if (ereignis.art === 'warnung') this.letzteWarnung = ereignis;
    else if (ereignis.art === 'beendet') this.beendet = ereignis;
    this.ereignisse.hinzufuegen(ereignis);
  }

  // Resolves once the process has exited and both output pipes are read to
  // the end: {exitCode, signal, killed, stoppAngefordert} or {startFehler}.
  get ende() {
    return this.#ende;
  }

  stdoutPausieren() {
    if (!this.endet) this.#kind.stdout.pause();
  }

  stdoutFortsetzen() {
    this.#kind.stdout.resume();
  }

  // Sends a signal while the process runs and is not being stopped; false
  // when it was not sent.
  signalSenden(name) {
    if (this.endet) return false;
    return this.#kind.kill(name);
  }

  stoppen() {
    if (!this.endet) {
      this.#stoppAngefordert = true;
      this.#kind.kill('SIGTERM');
      this.#stoppZeitgeber = setTimeout(() => {
        this.killed = true;
        this.#kind.kill('SIGKILL');
      }, STOPP_FRIST_MS);
      this.#endeErreicht();
    }
    return this.#ende;
  }

  #endeErreicht() {
    if (this.endet) return;
    this.endet = true;
    this.#kind.stdout.resume();
    this.#beimEnden();
  }
}
