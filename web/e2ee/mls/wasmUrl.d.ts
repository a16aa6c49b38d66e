// The MLS module's asset URL, provided by web/build/mlsWasm.ts.
declare module 'virtual:velmor-mls-wasm' {
  const url: string;
  export default url;
}
