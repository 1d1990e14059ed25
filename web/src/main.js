// Bundle entry: the one module script of the page. It will carry the document
// libraries and the bridge to the desktop host.
export {};
