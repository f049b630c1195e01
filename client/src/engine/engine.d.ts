// The raw surface of the WebAssembly engine (korvane-engine.js + .wasm), as
// emscripten's embind exposes it. Nothing outside engine.ts should touch these
// names: the wrapper turns the raw JSON texts into values and errors.
//
//   const module = await createEngine({ wasmBinary });
//   const raw = new module.Engine();
//   raw.load(catalogueJson, '{"seed":7}');            // '{"ok":true}'
//   raw.run('panel', '{"name":"topbar"}');            // '{"ok":true,"result":{...},"effects":[]}'
//   raw.watch('["topbar","queue"]');                  // '{"ok":true}'
//   raw.frame('gameTick', '{}');                      // '{"ok":true,...,"views":{"topbar":{...}},"pump":{...}}'
//   raw.delete();

declare namespace KorvaneWasm {
  /** Options accepted by the emscripten module factory. */
  interface ModuleOptions {
    /** The .wasm bytes; required under node, which cannot fetch by path. */
    wasmBinary?: ArrayBuffer | Uint8Array;
    /** Where to fetch the .wasm from (browser); defaults to beside the script. */
    locateFile?(path: string, scriptDirectory: string): string;
    print?(text: string): void;
    printErr?(text: string): void;
  }

  /** One engine instance: the whole game world behind a few JSON calls. */
  interface Engine {
    /**
     * Loads the world catalogue and the host options
     * (`{"seed": number, "manualClockMs"?: number, "localStore"?: boolean}`).
     * Answers `{"ok":true}` or `{"ok":false,"error":"..."}`.
     */
    load(catalogueJson: string, optionsJson: string): string;
    /**
     * Runs one named operation with JSON arguments. Answers
     * `{"ok":true,"result":<any>,"effects":[{"kind":...}, ...]}` or a refusal
     * `{"ok":false,"error":"...","silent"?:true,"effects"?:[...]}` (`silent`:
     * the page shows nothing; `effects`: repaints and cues that go with it).
     */
    run(op: string, argsJson: string): string;
    /**
     * `run` with the page's frame around it: the answer adds `views` (view
     * models by panel name of the watched panels that changed since the last
     * frame) and, when the operation left effects, `pump`
     * (`{"nowMs":number,"nextDueMs":number|null}`) after firing the delays
     * then due. A refusal carries its `views` too.
     */
    frame(op: string, argsJson: string): string;
    /**
     * The panels the page draws (a JSON list of panel names). Answers
     * `{"ok":true}` or `{"ok":false,"error":"Unknown panel: ..."}`.
     */
    watch(panelsJson: string): string;
    /**
     * Replays a journal (JSON lines) on a fresh engine of its own. Answers
     * `{"ok":true,"entries":number,"signature":"..."}` or `{"ok":false,"error":"..."}`.
     * Used by the tools (wasm-sim); the page does not call it.
     */
    replay?(catalogueJson: string, journal: string): string;
    /** Frees the instance (embind objects are not garbage collected). */
    delete(): void;
    isDeleted(): boolean;
  }

  interface Module {
    Engine: new () => Engine;
  }

  type Factory = (options?: ModuleOptions) => Promise<Module>;
}

/** Published by korvane-engine.js when it is loaded as a classic script. */
declare var createEngine: KorvaneWasm.Factory | undefined;
