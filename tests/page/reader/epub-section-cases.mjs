// Section markups for the text read straight from markup: those it reads
// (with the text their cleaned documents give) and those it leaves to the
// document. Shared by the page test and the desktop one, since the two
// engines give an element's text differently (a br).

const X = 'xmlns="http://www.w3.org/1999/xhtml"';
const page = (body, head = '<title>t</title>') => `<?xml version="1.0" encoding="UTF-8"?>\n<html ${X}><head>${head}</head>${body}</html>`;

// Read by the markup, and the same as the document's text.
export const SAME = [
  page('<body><h2>Section 1</h2><p>Marker 1.</p>\n<p>one  two\tthree</p></body>'),
  page('<body><p>a &amp; b &lt;c&gt; &quot;d&quot; &apos;e&apos; &#160;f&#xA0; &#x1F600; &#8212;</p></body>'),
  page('<body><p>line<br/>next<br />last</p><img src="a.jpg" alt="plate"/></body>'),
  page('<body class="x" id=\'y\'><!-- a comment --><p title="a > b">kept</p><?pi data?></body>', '<style>p { color: red }</style><meta charset="utf-8"/>'),
  `<?xml version="1.0"?><!DOCTYPE html>\n<html ${X} xmlns:epub="http://www.idpf.org/2007/ops"><head/><body><section epub:type="chapter"><p xml:lang="fr">Très <em>bien</em></p></section></body></html>`,
  `<html ${X} xmlns:m="http://www.w3.org/1998/Math/MathML"><body><p>x <m:math><m:mi>y</m:mi></m:math> z</p></body></html>`,
  page('<body>\r\n  <div><span>a</span><span>b</span></div>\r\n</body>'),
  page('<body><svg xmlns="http://www.w3.org/2000/svg"><text>drawn</text></svg><p>after</p></body>'),
  page('<body><p>]] &gt; </p></body>'),
  page('<body><p>a</p >b<p>c</p\n\t></body>'),
  `<html ${X} xmlns:z="urn:z"><body><z:p z:a="1" b="2">a</z:p ><p class="c" id="d">b</p></body></html>`,
];

// Left to the document: the markup reader answers null.
export const REFUSED = [
  page('<body><p>no&nbsp;break</p></body>'),
  page('<body><p>open</body>'),
  page('<body><p>a</b></p></body>'),
  page('<body><p class=x>a</p></body>'),
  page('<body><p a="1" a="2">a</p></body>'),
  page('<body><p>a & b</p></body>'),
  page('<body><p><![CDATA[raw]]></p></body>'),
  page('<body><script>1</script><p>a</p></body>'),
  page('<body><style>p{}</style><p>a</p></body>'),
  page('<body><object data="x.svg"><p>fallback</p></object></body>'),
  page('<body><p>a</p></body><body><p>b</p></body>'),
  page('<div><p>no body</p></div>'),
  page('<body><epub:switch>a</epub:switch></body>'),
  page('<body><p>a\u0001b</p></body>'),
  page('<body><p>&#1;</p></body>'),
  page('<body><p>a ]]> b</p></body>'),
  `<!DOCTYPE html [<!ENTITY e "x">]><html ${X}><body><p>&e;</p></body></html>`,
  page('<body><p>a</p></body>') + '<p>after the root</p>',
  `<html ${X}><body><p>a</p></body></html><?xml version="1.0"?>`,
  page('<body><p>a</pa></body>'),
  page('<body><p>a</p x></body>'),
  page('<body><p a="1" b="2" a="3">a</p></body>'),
  `<html ${X}><body><p>a</p`,
];

// Runs in the page: each markup's text read from the markup and from its
// cleaned document, and what the reader answers for the refused ones.
export function compareSectionTexts({ same, refused }) {
  const viaDocument = (markup) => {
    const doc = cleanEpubSection(new DOMParser().parseFromString(markup, 'application/xhtml+xml'));
    return _epubPlainText(_epubBodyOf(doc.documentElement));
  };
  const viaMarkup = (markup) => {
    const text = epubSectionMarkupText(markup);
    return text === null ? null : _epubFoldSpace(text);
  };
  return {
    same: same.map((m) => [viaMarkup(m), viaDocument(m)]),
    refused: refused.map((m) => epubSectionMarkupText(m)),
  };
}
