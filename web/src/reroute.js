// The window's fetch inside the desktop host: the page's own requests (its
// assets, blob and data addresses, a server on this machine) stay in the web
// view; requests to outside servers go through the host's HTTP service, which
// cross-origin rules do not bind, so no outside service ever needs a proxy.

export function requestAddress(input) {
  if (typeof input === 'string') return input;
  if (input && typeof input.url === 'string') return input.url;
  return '';
}

// ownHosts: lower-case host names that count as this machine or this page.
export function isLocalAddress(address, ownHosts) {
  const scheme = /^https?:\/\//i.exec(address);
  if (!scheme) return true;
  const rest = address.slice(scheme[0].length).toLowerCase();
  return ownHosts.some((host) => {
    if (!rest.startsWith(host)) return false;
    const next = rest.charAt(host.length);
    // "localhost.example.com" is somebody else's server.
    return next === '' || next === ':' || next === '/';
  });
}

export function makeReroutedFetch(pageFetch, hostFetch, ownHosts) {
  return function fetch(...args) {
    return isLocalAddress(requestAddress(args[0]), ownHosts) ? pageFetch(...args) : hostFetch(...args);
  };
}
