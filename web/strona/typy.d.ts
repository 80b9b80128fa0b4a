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

// What older Safari has in place of Web Audio's constructors; and the
// request for the game's wasm, made by the page as it starts.
interface Window {
  webkitAudioContext?: typeof AudioContext;
  webkitOfflineAudioContext?: typeof OfflineAudioContext;
  drevikKod?: Promise<Response>;
}
