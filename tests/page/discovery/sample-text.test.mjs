// The built-in sample text against a reference copy of the edition it is
// taken from: every word as printed, each chapter's last paragraph cut off
// mid-sentence at a word's end, in the shape the first-run offer promises
// (16 lines, 1,986 characters, three chapters).

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import vm from 'node:vm';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
const SAMPLE = vm.runInNewContext(
  readFileSync(path.join(ROOT, 'web/app/discovery/45-sample-data.js'), 'utf8') + '\nNORVA_SAMPLE_TEXT;',
);

// The reference: chapter headings ("CHAPTER 1. Loomings.") each followed by
// its paragraphs, blank lines between.
function referenceChapters() {
  const blocks = readFileSync(path.join(ROOT, 'tests/fixtures/moby-dick-opening.txt'), 'utf8').trim().split(/\n\n/);
  const chapters = [];
  for (const block of blocks) {
    const heading = /^CHAPTER (\d+)\. (.+)\.$/.exec(block);
    if (heading) chapters.push({ number: Number(heading[1]), name: heading[2], paragraphs: [] });
    else chapters.at(-1).paragraphs.push(block);
  }
  return chapters;
}

// The sample's chapters: a heading line of capitals, then paragraphs.
function sampleChapters(lines) {
  const chapters = [];
  for (const line of lines.slice(3)) {
    if (line === '') continue;
    const heading = /^CHAPTER ([IVX]+) ([A-Z ]+)$/.exec(line);
    if (heading) chapters.push({ roman: heading[1], name: heading[2], paragraphs: [] });
    else chapters.at(-1).paragraphs.push(line);
  }
  return chapters;
}

const ROMAN = ['I', 'II', 'III'];

test('the sample is the edition\'s text word for word, each chapter cut off mid-sentence', () => {
  const lines = SAMPLE.split('\n');
  assert.equal(lines.length, 16);
  assert.equal(SAMPLE.length, 1986);
  assert.deepEqual(lines.slice(0, 3), ['MOBY-DICK; OR, THE WHALE', 'by Herman Melville', '']);

  const ref = referenceChapters();
  const got = sampleChapters(lines);
  assert.equal(got.length, 3);
  got.forEach((chapter, i) => {
    const edition = ref[i];
    // The heading names the edition's chapter, in capitals.
    assert.equal(chapter.roman, ROMAN[edition.number - 1]);
    assert.equal(chapter.name, edition.name.toUpperCase().replace(/-/g, ' '));
    const last = chapter.paragraphs.length - 1;
    chapter.paragraphs.forEach((para, k) => {
      const printed = edition.paragraphs[k];
      if (k < last) {
        assert.equal(para, printed, `chapter ${i + 1}, paragraph ${k + 1} is whole`);
        return;
      }
      assert.ok(printed.startsWith(para), `chapter ${i + 1}, paragraph ${k + 1} is the start of the printed one`);
      assert.ok(para.length < printed.length);
      assert.equal(printed[para.length], ' ', 'the cut falls at the end of a word');
      assert.doesNotMatch(para, /[.!?;:,—”’]$/, 'the cut falls inside a sentence');
    });
  });
  assert.deepEqual(got.map((c) => c.paragraphs.length), [2, 1, 1]);
});
