// The benchmark build's page: the display thread keeps its tick log (compiled in with
// PELLIX_TICK_LOG) and writes it to /pellix/ticks.log when the game ends.
Module['preRun'] = [].concat(Module['preRun'] || [], function () {
  ENV['PELLIX_TICK_LOG'] = '/pellix/ticks.log';
});
