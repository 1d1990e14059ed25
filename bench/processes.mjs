// The processes of a norva the benchmarks started, and their memory.
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';

// A field of /proc/<pid>/status in KiB (VmRSS now, VmHWM the peak).
export const kib = (pid, field) => {
  const m = readFileSync(`/proc/${pid}/status`, 'utf8').match(new RegExp(`^${field}:\\s+(\\d+) kB`, 'm'));
  return m ? Number(m[1]) : 0;
};
const childrenOf = (pid) => {
  try { return execFileSync('pgrep', ['-P', String(pid)], { encoding: 'utf8' }).split(/\s+/).filter(Boolean).map(Number); } catch { return []; }
};
const commOf = (pid) => { try { return readFileSync(`/proc/${pid}/comm`, 'utf8').trim(); } catch { return ''; } };

// The web process of this very norva: found by walking down from the host
// (it may sit below WebKit's sandbox launcher), never by name alone, which
// finds whichever web process on the machine started last.
export function webProcessOf(host) {
  const queue = childrenOf(host);
  while (queue.length) {
    const pid = queue.shift();
    if (commOf(pid).startsWith('WebKitWebProces')) return pid;
    queue.push(...childrenOf(pid));
  }
  return 0;
}
