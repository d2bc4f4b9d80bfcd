// Under Node the browser build's test binaries see the process's environment, as native
// test binaries do (the tests name their back end and source folder there).
Module['preRun'] = [].concat(Module['preRun'] || [], function () {
  if (typeof process === 'object') Object.assign(ENV, process.env);
});
