// Word lists of the entity finder. Names are compared lower-cased with the
// first or last word of a candidate, the acronyms as written.

const _nerWords = (text) => new Set(text.trim().split(/\s+/));

const NER_PERSON_TITLES = _nerWords(`
mr mrs ms miss dr prof professor sir lord lady duke duchess count countess baron
captain colonel general president senator governor mayor minister secretary
ambassador father mother brother sister rev reverend pastor rabbi king queen
prince princess emperor empress tsar sultan`);

const NER_ORG_SIGNALS = _nerWords(`
company corporation corp inc ltd llc co group institute university college school
church hospital bank fund agency department ministry committee association
foundation society party union alliance coalition council bureau office service
airlines airways motors systems solutions technologies industries`);

const NER_PLACE_SIGNALS = _nerWords(`
city town village country state province region district island river lake
mountain ocean sea bay gulf valley street avenue road boulevard lane square park
bridge`);

const NER_KNOWN_PLACES = _nerWords(`
america europe asia africa australia england france germany spain italy russia
china japan india brazil canada mexico egypt greece rome london paris berlin
tokyo beijing moscow delhi cairo york angeles francisco chicago boston washington
atlantic pacific mediterranean arctic sahara amazon nile`);

// No candidate may begin with one of these: sentence openers, pronouns and
// the words of headings.
const NER_COMMON_WORDS = _nerWords(`
the a an and or but in on at to of for with by from up about into through during
before after above below between among this that these those it its his her
their our your my he she they we is are was were be been being have has had do
does did will would could should may might shall also just more than then when
where how what which who there here now only not no all any some each however
therefore although because since while unless chapter section part book page
said says say told first second third last next previous following`);

const NER_ACRONYMS = _nerWords(`
I A OK US UK EU UN AM PM BC AD CEO CFO CTO PhD USA USSR NATO ISBN PDF HTML CSS API
THE AND FOR WITH FROM THAT THIS THEY WERE HAVE BEEN`);

// Words after which a proper name follows: titles, verbs of speech and
// encounter, prepositions of place, the endings of organisation names.
const NER_TITLE_WORDS = ['Mr\\.?', 'Mrs\\.?', 'Ms\\.?', 'Dr\\.?', 'Prof\\.?', 'Rev\\.?', 'Miss', 'Sir', 'Lord', 'Lady',
  'President', 'Senator', 'Captain', 'Colonel', 'General', 'King', 'Queen', 'Prince', 'Princess'];
const NER_SPEECH_AFTER = ['said', 'asked', 'replied', 'answered', 'shouted', 'whispered', 'cried', 'exclaimed',
  'nodded', 'smiled', 'laughed', 'sighed'];
const NER_SPEECH_BEFORE = ['said', 'told', 'asked', 'called', 'named', 'met', 'saw', 'knew', 'loved', 'hated', 'helped'];
const NER_PLACE_PREPOSITIONS = ['in', 'at', 'from', 'to', 'near', 'through', 'into', 'across'];
const NER_ORG_SUFFIXES = new Set(['Company', 'Corporation', 'Corp', 'Inc', 'Ltd', 'LLC', 'University', 'College',
  'Institute', 'Foundation', 'Association', 'Party', 'Union', 'Bank', 'Agency', 'Department', 'Ministry',
  'Hospital', 'Church']);
