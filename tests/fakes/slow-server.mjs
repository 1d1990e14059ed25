// A picture host and catalogue that answer slowly, for the tests: every
// request is answered with an image one byte every `intervalMs` (each byte
// well within a read timeout, the whole answer never within a sane total),
// except requests under /fast/, which are answered at once. It listens on
// 127.0.0.2, an outside server to the page. Bounded in time: each slow
// answer ends after `lifetimeMs`, and close() ends every connection.
//
//   const slow = await startSlowServer({ intervalMs: 2000 });
//   slow.base        http://127.0.0.2:<port>
//   slow.open()      how many slow answers are being trickled now
//   slow.close()
import http from 'node:http';

export function startSlowServer({ intervalMs = 2000, lifetimeMs = 60000, host = '127.0.0.2' } = {}) {
  const trickling = new Set();
  const server = http.createServer((req, res) => {
    if (req.url.startsWith('/fast/')) {
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(JSON.stringify({ count: 0, next: null, previous: null, results: [] }));
      return;
    }
    res.writeHead(200, { 'content-type': 'image/jpeg', 'content-length': '100000' });
    const timer = setInterval(() => res.write('x'), intervalMs);
    const end = () => {
      clearInterval(timer);
      clearTimeout(limit);
      trickling.delete(res);
    };
    const limit = setTimeout(() => {
      end();
      res.destroy();
    }, lifetimeMs);
    trickling.add(res);
    res.on('close', end);
  });
  const sockets = new Set();
  server.on('connection', (socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, host, () => {
      resolve({
        base: `http://${host}:${server.address().port}`,
        open: () => trickling.size,
        close: () => new Promise((done) => {
          for (const socket of sockets) socket.destroy();
          server.close(() => done());
        }),
      });
    });
  });
}
