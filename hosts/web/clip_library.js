// The clip module's import: how far the recording got, for the worker.
mergeInto(LibraryManager.library, {
  rm_clip_js_progress: function (frame) { Module['rmClipProgress'](frame); },
});
