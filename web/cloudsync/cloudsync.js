// Norva cloud sync: mirrors the library backup to a linked drive; joined into /cloudsync.js.
