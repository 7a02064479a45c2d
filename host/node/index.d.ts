// The types for ES module hosts: the declarations of index.d.cts, which serve
// CommonJS hosts too, so that both kinds of host see the same classes.
export * from './index.cjs';
