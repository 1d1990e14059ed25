// Seed words of the themes, the focus domains and the sentiment lexicon.
// The order of the themes and of the domains breaks ties in their rankings.

const _themeWords = (text) => text.trim().split(/\s+/);

// Theme name → its seed words, in ranking order.
const THEME_SEEDS = Object.fromEntries([
  ['Power & Authority', _themeWords('power authority control rule govern command leader king queen president empire throne dominion order obey enforce')],
  ['Love & Desire', _themeWords('love heart passion desire longing romance intimate tender affection kiss embrace beauty adore cherish')],
  ['Death & Mortality', _themeWords('death die dead dying grave kill murder loss mourn grief funeral ghost spirit afterlife end perish')],
  ['War & Conflict', _themeWords('war battle fight enemy soldier weapon army attack defeat victory struggle conflict violence blood wound')],
  ['Nature & Environment', _themeWords('nature forest river mountain sea ocean wind rain earth sky tree animal wild landscape environment climate')],
  ['Knowledge & Truth', _themeWords('knowledge truth learn understand wisdom mind reason science theory discovery fact evidence prove question doubt')],
  ['Freedom & Oppression', _themeWords('freedom free liberty escape prison chain suppress oppress rebel resist revolution justice rights captive')],
  ['Identity & Self', _themeWords('identity self soul character person individual memory past become transform belong alien stranger home')],
  ['Society & Class', _themeWords('society class rich poor status hierarchy privilege peasant noble wealth poverty community tradition culture')],
  ['Time & Memory', _themeWords('time memory past history remember forget moment future change century years childhood nostalgia age')],
  ['Religion & Faith', _themeWords('god faith belief prayer church sacred divine sin soul heaven hell ritual holy spirit miracle prophecy')],
  ['Technology & Progress', _themeWords('machine technology progress future science invention industry digital computer system modern innovation data')],
  ['Family & Kinship', _themeWords('family father mother son daughter brother sister child parent marriage home birth blood kin lineage')],
  ['Fear & Anxiety', _themeWords('fear terror dread horror anxiety panic dark shadow danger threat nightmare escape hide unknown monster')],
]);

// Each domain with the colour its bar is drawn in (a style-sheet value).
const FOCUS_DOMAINS = {
  characters: { color: 'var(--rose)', words: _themeWords('said asked replied thought felt looked walked turned stood heard told saw came went called') },
  setting: { color: 'var(--teal)', words: _themeWords('house room door window street city town village road night morning sun light dark outside inside wall floor sky land field water hill stone') },
  action: { color: 'var(--gold)', words: _themeWords('ran fell jumped struck threw caught broke pulled pushed moved opened closed grabbed reached stepped') },
  dialogue: { color: 'var(--blue)', words: _themeWords('said told asked replied whispered shouted answered spoke exclaimed called cried laughed murmured nodded') },
  thought: { color: 'var(--purple,#9b82c8)', words: _themeWords('thought knew felt believed wondered realized understood remembered imagined expected hoped feared supposed seemed') },
  time: { color: 'var(--ink3)', words: _themeWords('then when before after during while suddenly finally already still always never again once later soon now') },
  description: { color: 'var(--ink4)', words: _themeWords('like seemed appeared looked felt sounded smelled tasted beautiful dark bright small large long short old young cold warm soft hard quiet loud') },
};

const POSITIVE_WORDS = new Set(_themeWords(`good great happy love joy hope peace beautiful wonderful excellent amazing
  success win freedom safe comfort pleasure smile laugh celebrate triumph glad fortunate blessed kind gentle warm
  bright proud honour virtue brave noble`));
const NEGATIVE_WORDS = new Set(_themeWords(`bad evil sad hate fear death pain dark terrible awful horrible suffer loss
  fail war kill destroy curse shame dread cold bitter weak coward betrayal grief prison torture murder horror`));
