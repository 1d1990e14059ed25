// Word tables of the language engine. Every analysis function compares
// lower-case ASCII tokens against these.

// Words too common to say anything about a text: they count as tokens but
// never enter the word map, keywords or phrases.
const STOPWORDS = new Set(`
the a an and or but in on at to for of with by from up about into over after
is are was were be been being have has had do does did will would could should
may might shall can i you he she it we they me him her us them my your his its
our their this that these those what which who when where why how all each
every both few more most other some such no not only same so than too very just
as if then because while although though since unless until also even any one
two three four five first last new old good great said says say like see know
get go come take make think look want give use find tell ask seem feel try
leave call keep let put mean become show turn follow move live play run need
set s t re ve ll d m don didn doesnt isnt wasnt werent wont cant couldnt
`.trim().split(/\s+/));

// Part-of-speech guesses by ending, tried in this order: adverb, adjective,
// verb; a word that matches none is a noun.
const POS_PATTERNS = [
  ['ADV', ['ly']],
  ['ADJ', ['ful', 'less', 'ous', 'ive', 'ic', 'al', 'able', 'ible', 'ary', 'ory', 'ent', 'ant', 'ish', 'some']],
  ['VERB', ['ing', 'ify', 'ize', 'ate', 'ed']],
];

// Forms whose lemma no suffix rule finds.
const IRREGULAR_LEMMAS = new Map([
  ['ran', 'run'], ['went', 'go'], ['was', 'be'], ['were', 'be'], ['had', 'have'],
  ['did', 'do'], ['made', 'make'], ['took', 'take'], ['gave', 'give'], ['came', 'come'],
  ['saw', 'see'], ['knew', 'know'], ['thought', 'think'], ['found', 'find'], ['told', 'tell'],
  ['felt', 'feel'], ['kept', 'keep'], ['left', 'leave'], ['meant', 'mean'], ['spoke', 'speak'],
  ['stood', 'stand'], ['broke', 'break'], ['wrote', 'write'], ['began', 'begin'], ['fell', 'fall'],
  ['grew', 'grow'], ['held', 'hold'], ['led', 'lead'], ['met', 'meet'], ['sat', 'sit'],
  ['chose', 'choose'], ['drove', 'drive'],
]);
