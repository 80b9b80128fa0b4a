// What the page's modules take from outside them, for the type check.

/** The game's module, as Emscripten's factory takes it and the game's streams use it. */
interface ModulGry {
  instantiateWasm(
    importy: WebAssembly.Imports,
    gotowe: (instancja: WebAssembly.Instance, modul: WebAssembly.Module) => void,
  ): object;
  wejscie: import('./gra.js').Wejscie;
  wypisz(bajty: Uint8Array): void;
  zagraj(nazwa: string): void;
  onExit(status: number): void;
  onAbort(powod: unknown): void;
}

/** Emscripten's factory of the game, from drevik.js: each call a fresh instance. */
declare function createDrevik(modul: ModulGry): Promise<unknown>;

// Files of the build, imported by their address.
declare module 'zbudowane:*' {
  const adres: string;
  export default adres;
}

// What older Safari has in place of Web Audio's constructors; and what the
// page's first response made for the module: the request for the game's
// wasm, and the input line.
interface Window {
  webkitAudioContext?: typeof AudioContext;
  webkitOfflineAudioContext?: typeof OfflineAudioContext;
  drevikKod?: Promise<Response>;
  drevikWiersz?: import('./wiersz.js').Wiersz;
}
