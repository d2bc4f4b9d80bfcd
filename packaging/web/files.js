// The game's files in the page, set up before the game starts: the pictures are preloaded
// into the game's folder /pellix (in memory), and High.scr there is a link to
// /records/High.scr in a folder of its own that lives in the browser's IndexedDB. The records
// folder is loaded from IndexedDB before main runs and written back after every save (the
// game calls Module.pellixSaveRecords on this, the page's own thread). Copying from IndexedDB
// replaces the whole folder it is mounted on, which is why the pictures are kept apart.
Module['preRun'] = [].concat(Module['preRun'] || [], function () {
  FS.mkdir('/records');
  FS.mount(IDBFS, {}, '/records');
  try { FS.mkdir('/pellix'); } catch (e) { /* made by the preloaded pictures */ }
  FS.symlink('/records/High.scr', '/pellix/High.scr');
  FS.chdir('/pellix');
  addRunDependency('pellix-records');
  FS.syncfs(true, function (error) {
    if (error) err('pellix: could not load the records: ' + error);
    removeRunDependency('pellix-records');
  });
});

// Saves run one after another: a save asked for while one is running runs when it ends, so
// the last state always reaches IndexedDB. Module.pellixSaves counts the saves that ended.
Module['pellixSaves'] = 0;
Module['pellixSaveRecords'] = (function () {
  var running = false, again = false;
  function run() {
    running = true;
    again = false;
    FS.syncfs(false, function (error) {
      if (error) err('pellix: could not keep the records: ' + error);
      Module['pellixSaves']++;
      running = false;
      if (again) run();
    });
  }
  return function () {
    if (running) again = true;
    else run();
  };
})();
