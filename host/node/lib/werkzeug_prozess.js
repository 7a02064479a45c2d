// One running zavren-audio process: starts it, turns its standard error into
// events, remembers what it reported, and ends it the way it expects to be
// ended: SIGTERM, then waiting, and SIGKILL only when it is still there after
// STOPP_FRIST_MS (its own clean-up gives up after 5 s and exits by itself).
//
// The run's AbortSignal stops the process like stoppen(). Its listener goes
// away when the run ends, so a signal shared by many runs holds none of the
// finished ones. A signal that has already fired is the caller's to refuse:
// it starts no process (see index.js).

import { spawn } from 'node:child_process';
import { beiAbbruch } from './bei_abbruch.js';
import { Protokoll } from './warteschlange.js';
import { ZeilenLeser, zeileAlsObjekt } from './zeilen_leser.js';
import { STOPP_FRIST_MS, abbruchFehler, startFehler } from './zavren_audio_fehler.js';

export class WerkzeugProzess {
  #kind = null;
  #stoppZeitgeber = null;
  #stoppAngefordert = false;
  #abbruchListener = null;
  #abbruchGrund;
  #beiEreignis;
  #ende;

  // Events from standard error, in order, for any number of readers.
  ereignisse = new Protokoll();
  letzterFehler = null;
  letzteWarnung = null;
  beendet = null;
  killed = false;
  // True once the run's signal has stopped a process that had not ended yet.
  abgebrochen = false;
  // True from the moment the process is asked to stop or has exited: from
  // then on its output is read to the end without pausing.
  endet = false;

  // stdin "pipe" ties the tool's life to the host's: if the host dies, the
  // pipe closes and the tool ends in order by itself. beiStdout gets the raw
  // chunks of standard output; beiEreignis each event as it is recorded,
  // before its readers get it.
  constructor(befehl, { programm, umgebung, argumente, signal }, { stdin = 'ignore', beiStdout, beiEreignis = () => {} }) {
    this.befehl = befehl;
    this.#beiEreignis = beiEreignis;
    this.#kind = spawn(programm, argumente, { stdio: [stdin, 'pipe', 'pipe'], env: umgebung });
    this.pid = this.#kind.pid;
    if (signal) {
      this.#abbruchListener = beiAbbruch(signal, () => {
        if (this.endet) return;
        this.abgebrochen = true;
        this.#abbruchGrund = signal.reason;
        this.stoppen();
      });
    }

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
        this.#laufEnde();
        this.ereignisse.beenden();
        erfuellen({ startFehler: startFehler(befehl, programm, fehler) });
      });
      this.#kind.once('exit', () => this.#laufEnde());
      this.#kind.once('close', (exitCode, signalName) => {
        this.#laufEnde();
        this.#kind.stdin?.destroy();
        this.ereignisse.beenden();
        erfuellen(this.#endeBeschreiben(exitCode, signalName, this.killed));
      });
    });
  }

  // Records an event from either channel (watch and the one-shot commands
  // report their fehler on standard output).
  merken(ereignis) {
    if (ereignis.art === 'fehler') this.letzterFehler = ereignis;
    else if (ereignis.art === 'warnung') this.letzteWarnung = ereignis;
    else if (ereignis.art === 'beendet') this.beendet = ereignis;
    this.#beiEreignis(ereignis);
    this.ereignisse.hinzufuegen(ereignis);
  }

  // Resolves once the process has exited and both output pipes are read to
  // the end: {exitCode, signal, killed, stoppAngefordert} or
  // {startFehler}. The abort listener is gone by then.
  get ende() {
    return this.#ende;
  }

  // The error for a run its signal aborted, with the signal's reason as cause.
  abbruchFehler(ende) {
    return abbruchFehler(this.befehl, ende, this.#abbruchGrund);
  }

  stdoutPausieren() {
    if (!this.endet) this.#kind.stdout.pause();
  }

  stdoutFortsetzen() {
    this.#kind?.stdout.resume();
  }

  // Sends a signal while the process runs and is not being stopped; false
  // when it was not sent.
  signalSenden(name) {
    if (this.endet) return false;
    return this.#senden(name);
  }

  stoppen() {
    if (!this.endet) {
      this.#stoppAngefordert = true;
      this.#senden('SIGTERM');
      this.#stoppZeitgeber = setTimeout(() => {
        this.killed = true;
        this.#senden('SIGKILL');
      }, STOPP_FRIST_MS);
      this.#endeEinleiten();
    }
    return this.#ende;
  }

  // A child whose start failed has no pid, but until its error event Node
  // still holds its handle, and killing through that handle signals pid 0:
  // the host's whole process group. Such a child is never signalled.
  #senden(name) {
    return this.pid !== undefined && this.#kind.kill(name);
  }

  #endeBeschreiben(exitCode, signal, killed) {
    return { exitCode, signal, killed, stoppAngefordert: this.#stoppAngefordert };
  }

  // The process is gone (exited, or never started): no more kill, and the
  // signal no longer needs a listener for this run.
  #laufEnde() {
    clearTimeout(this.#stoppZeitgeber);
    this.#abbruchListener?.();
    this.#abbruchListener = null;
    this.#endeEinleiten();
  }

  #endeEinleiten() {
    if (this.endet) return;
    this.endet = true;
    this.#kind.stdout.resume();
  }
}
