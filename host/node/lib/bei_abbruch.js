// One listener per AbortSignal, whatever the number of runs that share it.
//
// Node warns (MaxListenersExceededWarning) once more than ten listeners wait
// on one signal, and a host may well start more runs than that on the signal
// of one meeting. So the runs of a signal share a single listener that calls
// each of them; it is added with the first run and removed with the last, and
// the signal's listener limit is never touched.

import { addAbortListener } from 'node:events';

const DISPOSE = Symbol.dispose ?? Symbol.for('nodejs.dispose');

// signal → {laeufe: the callbacks of its runs, listener: the disposable of its one listener}
const angemeldet = new WeakMap();

// Calls fn once when signal aborts, unless the returned function was called
// first. The signal must not have aborted yet.
export function beiAbbruch(signal, fn) {
  let eintrag = angemeldet.get(signal);
  if (!eintrag) {
    const laeufe = new Set();
    // addAbortListener: a listener that stopImmediatePropagation() of another
    // listener cannot silence.
    const listener = addAbortListener(signal, () => {
      angemeldet.delete(signal);
      for (const lauf of [...laeufe]) lauf();
      laeufe.clear();
    });
    eintrag = { laeufe, listener };
    angemeldet.set(signal, eintrag);
  }
  const lauf = () => fn();
  eintrag.laeufe.add(lauf);
  return () => {
    if (!eintrag.laeufe.delete(lauf) || eintrag.laeufe.size > 0) return;
    if (angemeldet.get(signal) === eintrag) angemeldet.delete(signal);
    eintrag.listener[DISPOSE]();
  };
}
