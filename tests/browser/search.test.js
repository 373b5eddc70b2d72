'use strict';
// Drives Debian's chromium (headless, through playwright-core) through the sample site's
// search: opens the home page, types words into the form, submits, reads the result page
// as the browser rendered it, and follows result links to their documents.
//
// Started by tests/integration/browser.sh with:
//   SITE_URL     the server, e.g. http://127.0.0.1:8080 (no trailing slash)
//   SITE_ROOT    the folder the server serves (the form's hidden DOCUMENT_ROOT value)
//   CHROMIUM     the chromium executable
//   ARTIFACT_DIR where the screenshots go
//   USER_DATA_DIR a fresh, empty folder for the browser profile
// Prints one line per failed check and ends with "N passed, M failed"; exits 1 on failure.

const fs = require('fs');
const path = require('path');
const { chromium } = require('playwright-core');

const SITE_URL = need('SITE_URL');
const SITE_ROOT = need('SITE_ROOT');
const CHROMIUM = need('CHROMIUM');
const ARTIFACT_DIR = need('ARTIFACT_DIR');
const USER_DATA_DIR = need('USER_DATA_DIR');
const RUN_LIMIT_MS = 120000;

function need(name) {
  const value = process.env[name];
  if (!value) {
    console.error(`search.test.js: ${name} is not set`);
    process.exit(2);
  }
  return value;
}

let passed = 0;
let failed = 0;
let step = 'start';

function check(name, ok, detail) {
  if (ok) {
    passed++;
  } else {
    failed++;
    console.log(`FAIL [${step}] ${name}${detail ? `: ${detail}` : ''}`);
  }
}

// Arrays compare entry by entry, one entry a line in the report.
function checkEqual(name, got, want) {
  const lines = (v) => (Array.isArray(v) ? v : [v]).map((e) => JSON.stringify(e)).join('\n    ');
  const g = lines(got);
  const w = lines(want);
  check(name, g === w, `\n  got:\n    ${g}\n  expected:\n    ${w}`);
}

// The result lines the sample site gives, from its files' <title> and META description
// (the description upper-cased by the search). Paths are relative to the site folder.
const HITS = {
  lapwing: [
    ['faq.html', 'Frequently asked questions', 'DOGS, CHILDREN, BOOTS AND WHAT HAPPENS WHEN IT RAINS'],
    ['index.html', 'Harrowmere Hill Walkers', 'SATURDAY WALKS IN THE HILLS AND VALLEYS AROUND HARROWMERE'],
    ['news/2024/spring-newsletter.html', 'Spring newsletter 2024', 'NEW WALKS, A NEW FOOTBRIDGE AND THE LAPWING COUNT'],
    ['walks/easy/millpond-circuit.html', 'Millpond Circuit', 'FOUR FLAT MILES AROUND THE MILLPOND AND THE WATER MEADOWS'],
    ['walks/easy/riverside-loop.htm', 'Riverside Loop', 'ALONG THE HARROW FROM THE STONE BRIDGE TO FENNY WEIR'],
  ],
  cairnDiagram: [
    ['walks/maps/beacon-ridge-diagram.html', 'Beacon Ridge route diagram', 'ROUTE DIAGRAM WITH DISTANCES BETWEEN STILES AND THE CAIRN', 'velmorand_diagram'],
    ['walks/moderate/beacon-ridge.html', 'Beacon Ridge', 'EIGHT MILES WITH A STEEP CLIMB TO THE BEACON CAIRN'],
  ],
  // A Latin-1 page in a folder with a space; the search upper-cases é to É.
  modestine: [
    ['trips abroad/cevennes.html', 'Randonnée dans les Cévennes', 'UNE SEMAINE SUR LE CHEMIN, ÉTÉ 2023'],
  ],
  // Words of the members' pages, which the server protects and the search leaves out:
  // only the public pages that share a word are listed.
  members: [
    ['index.html', 'Harrowmere Hill Walkers', 'SATURDAY WALKS IN THE HILLS AND VALLEYS AROUND HARROWMERE'],
    ['news/2023/agm-minutes.htm', 'Minutes of the 2023 annual general meeting', 'ELECTIONS, ACCOUNTS AND THE WALK PROGRAMME'],
  ],
  // The UTF-8 pages of the partner clubs: titles as written, descriptions upper-cased
  // letter by letter, typographic quotes and dashes kept; one file name with a space and
  // a non-ASCII letter, one in Chinese.
  partners: [
    ['partners/Wanderung über den Grat.html', 'Wanderung über den Grat – „Hohe Route“', 'ZWÖLF KILOMETER ÜBER ALMWIESEN — EINKEHR IN DER HÜTTE'],
    ['partners/athina.html', 'Περίπατος στην Αθήνα — «Φιλοπάππου»', 'ΛΌΦΟΣ ΚΑΙ ΘΈΑ ΣΤΗΝ ΑΚΡΌΠΟΛΗ – ΔΎΟ ΏΡΕΣ'],
    ['partners/moskva.html', 'Прогулка по Москве — «Воробьёвы горы»', 'ДЕСЯТЬ КИЛОМЕТРОВ ВДОЛЬ РЕКИ – БЕЗ СПЕШКИ'],
    ['partners/北京.html', '长城徒步——“慕田峪”', '十二公里的山路，“适合初学者”'],
    ['partners/kyoto.html', '京都の散歩道 — 「哲学の道」', '桜の季節に、約二キロ – ゆっくり歩く'],
  ],
  // A Greek word typed in capitals finds the page that writes it in lower case.
  athina: [
    ['partners/athina.html', 'Περίπατος στην Αθήνα — «Φιλοπάππου»', 'ΛΌΦΟΣ ΚΑΙ ΘΈΑ ΣΤΗΝ ΑΚΡΌΠΟΛΗ – ΔΎΟ ΏΡΕΣ'],
    ['partners/index.html', 'Partner clubs', 'WALKING CLUBS ABROAD THAT WE VISIT AND THAT VISIT US'],
  ],
  // A page without a title is listed under its file name, without a description.
  almshouses: [
    ['walks/easy/church-lane.html', 'church-lane.html', null],
    ['walks/index.html', 'Our walks', 'THE WALK PROGRAMME: EASY, MODERATE AND HARD ROUTES'],
  ],
};

// What the result list should look like in the browser: the HREF as the search wrote it
// (the path percent-encoded, the site being UTF-8), the URL the browser resolved it to,
// the target, the link text and the description.
function encodedPath(rel) {
  return rel.split('/').map(encodeURIComponent).join('/');
}

function expectedLinks(hits) {
  return hits.map(([rel, title, description, target = '_self']) => ({
    href: `HTTP://${new URL(SITE_URL).host}/${encodedPath(rel)}`,
    url: new URL(encodedPath(rel), `${SITE_URL}/`).href,
    target,
    title,
    description,
  })).sort(byUrl);
}

function byUrl(a, b) {
  return a.url < b.url ? -1 : a.url > b.url ? 1 : 0;
}

// The result list as rendered: one entry per <LI>, its text split at the <BR>.
async function renderedLinks(page) {
  const links = await page.$$eval('ul > li', (items) => items.map((li) => {
    const a = li.querySelector('a');
    const lines = li.innerText.split('\n');
    return {
      href: a && a.getAttribute('href'),
      url: a && a.href,
      target: a && a.target,
      title: a && a.innerText,
      description: lines.length > 1 ? lines.slice(1).join('\n') : null,
    };
  }));
  return links.sort(byUrl);
}

// Home page, words typed into the form, mode chosen, submitted (click or Enter).
async function search(page, words, mode, submitBy) {
  const home = await page.goto(`${SITE_URL}/`);
  check('home page status', home && home.status() === 200, home && `status ${home.status()}`);
  check('home page title', (await page.title()) === 'Harrowmere Hill Walkers', await page.title());
  await page.locator('#searchstring').pressSequentially(words);
  await page.locator(`input[name="search"][value="${mode}"]`).check();
  const answer = page.waitForResponse((r) => new URL(r.url()).pathname === '/cgi-bin/sitesearch');
  if (submitBy === 'enter') {
    await page.locator('#searchstring').press('Enter');
  } else {
    await page.locator('#search input[type="submit"]').click();
  }
  const response = await answer;
  await page.waitForLoadState('load');
  check('result status', response.status() === 200, `status ${response.status()}`);
  check('result content type', /^text\/html/i.test(response.headers()['content-type'] || ''),
    response.headers()['content-type']);
  // The form's fields as the browser sent them.
  const query = new URL(page.url()).searchParams;
  checkEqual('submitted fields', {
    searchstring: query.get('searchstring'), search: query.get('search'),
    DOCUMENT_ROOT: query.get('DOCUMENT_ROOT'), DIAGRAM_TARGET: query.get('DIAGRAM_TARGET'),
    NONDIAGRAM_TARGET: query.get('NONDIAGRAM_TARGET'),
  }, {
    searchstring: words, search: mode, DOCUMENT_ROOT: SITE_ROOT,
    DIAGRAM_TARGET: 'velmorand_diagram', NONDIAGRAM_TARGET: '_self',
  });
}

// The rendered result page: title, heading, the words searched for, the links and the count.
async function checkResults(page, words, joiner, hits) {
  const upper = words.map((w) => w.toUpperCase());
  check('page title', (await page.title()) === 'Search result', await page.title());
  check('heading', (await page.locator('h1').innerText()) === 'Search result');
  const text = await page.locator('body').innerText();
  const searching = `Searching for ${upper.join(` ${joiner} `)}`;
  check('words searched for', text.includes(searching), `no "${searching}" in:\n${text}`);
  const bold = await page.$$eval('b', (bs) => bs.map((b) => b.innerText));
  checkEqual('bold words and count', bold,
    [...upper, String(hits.length), ...upper]);
  checkEqual('result links', await renderedLinks(page), expectedLinks(hits));
  const found = `Found ${hits.length} hits for ${upper.join(` ${joiner} `)}`;
  check('hit count line', text.trimEnd().endsWith(found), `text ends: ${JSON.stringify(text.slice(-120))}`);
  for (const [, title] of hits) {
    check(`link "${title}" visible`, await page.getByRole('link', { name: title, exact: true }).isVisible());
  }
}

// Clicks a result link that opens in the same window and checks the document loaded.
async function followSelf(page, title, rel, documentTitle) {
  const want = new URL(rel.split('/').map(encodeURIComponent).join('/'), `${SITE_URL}/`).href;
  const loaded = page.waitForResponse((r) => r.url() === want);
  await page.getByRole('link', { name: title, exact: true }).click();
  const response = await loaded;
  await page.waitForLoadState('load');
  check('document status', response.status() === 200, `status ${response.status()}`);
  check('document URL', page.url() === want, page.url());
  check('document title', (await page.title()) === documentTitle, await page.title());
}

// Checks the browser's own command line: the flags this suite promises.
function checkLaunchFlags(userDataDir) {
  let args = null;
  for (const pid of fs.readdirSync('/proc').filter((n) => /^\d+$/.test(n))) {
    let cmd;
    try {
      cmd = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0');
    } catch {
      continue;
    }
    if (cmd.includes(`--user-data-dir=${userDataDir}`) && !cmd.some((a) => a.startsWith('--type='))) {
      args = cmd;
      break;
    }
  }
  check('browser process found', args !== null);
  if (!args) return;
  for (const flag of ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync']) {
    check(`launch flag ${flag}`, args.includes(flag));
  }
  check('launch flag --headless', args.some((a) => a === '--headless' || a.startsWith('--headless=')));
  check('--no-sandbox only as root', args.includes('--no-sandbox') === isRoot(), `root: ${isRoot()}`);
}

function isRoot() {
  return process.getuid?.() === 0;
}

// Each step starts from the home page, so a failed one does not hide the others.
const STEPS = [
  ['one word, any word, submit button', async (page) => {
    await search(page, 'lapwing', 'or', 'click');
    await checkResults(page, ['lapwing'], 'or', HITS.lapwing);
    await page.screenshot({ path: path.join(ARTIFACT_DIR, 'browser-results.png'), fullPage: true });
    step = 'follow a result link';
    await followSelf(page, 'Millpond Circuit', 'walks/easy/millpond-circuit.html', 'Millpond Circuit');
    check('document heading', (await page.locator('h1').innerText()) === 'Millpond Circuit');
  }],
  ['two words, all words, Enter', async (page, context) => {
    await search(page, 'cairn diagram', 'and', 'enter');
    await checkResults(page, ['cairn', 'diagram'], 'and', HITS.cairnDiagram);
    step = 'diagram link opens its own window';
    const resultsUrl = page.url();
    const [popup] = await Promise.all([
      context.waitForEvent('page'),
      page.getByRole('link', { name: 'Beacon Ridge route diagram', exact: true }).click(),
    ]);
    await popup.waitForLoadState('load');
    check('diagram URL', popup.url() === `${SITE_URL}/walks/maps/beacon-ridge-diagram.html`, popup.url());
    check('diagram title', (await popup.title()) === 'Beacon Ridge route diagram', await popup.title());
    check('diagram window name', (await popup.evaluate(() => window.name)) === 'velmorand_diagram');
    check('results stay in the first window', page.url() === resultsUrl, page.url());
  }],
  ['Latin-1 page in a folder with a space', async (page) => {
    await search(page, 'Modestine', 'or', 'click');
    await checkResults(page, ['Modestine'], 'or', HITS.modestine);
    await followSelf(page, 'Randonnée dans les Cévennes', 'trips abroad/cevennes.html',
      'Randonnée dans les Cévennes');
  }],
  ['UTF-8 pages: titles and descriptions as written, links that open', async (page) => {
    await search(page, 'partnerclubs', 'or', 'click');
    check('result page says UTF-8', (await page.evaluate(() => document.characterSet)) === 'UTF-8',
      await page.evaluate(() => document.characterSet));
    await checkResults(page, ['partnerclubs'], 'or', HITS.partners);
    await page.screenshot({ path: path.join(ARTIFACT_DIR, 'browser-utf8-results.png'), fullPage: true });
    const urls = await page.$$eval('ul > li > a', (as) => as.map((a) => a.href));
    for (const [rel, title] of HITS.partners) {
      step = `open ${rel}`;
      const url = new URL(encodedPath(rel), `${SITE_URL}/`).href;
      check('link listed', urls.includes(url), url);
      const response = await page.goto(url);
      check('document status', response && response.status() === 200, response && `status ${response.status()}`);
      check('document title', (await page.title()) === title, await page.title());
    }
  }],
  ['a Greek word in capitals', async (page) => {
    await search(page, 'ΑΘΉΝΑ', 'or', 'enter');
    await checkResults(page, ['ΑΘΉΝΑ'], 'or', HITS.athina);
  }],
  ['page without a title', async (page) => {
    await search(page, 'almshouses', 'or', 'click');
    await checkResults(page, ['almshouses'], 'or', HITS.almshouses);
  }],
  ["members' pages never listed", async (page) => {
    await search(page, 'treasurer membership committee', 'or', 'click');
    await checkResults(page, ['treasurer', 'membership', 'committee'], 'or', HITS.members);
    const text = await page.locator('body').innerText();
    for (const title of ['The committee', 'Membership fees', 'Joining the club']) {
      check(`no "${title}" on the result page`, !text.includes(title));
    }
    check('no link into members/', (await page.locator('a[href*="members/"]').count()) === 0);
    const refused = await page.goto(`${SITE_URL}/members/committee.htm`);
    check('members page refused by the server', refused && refused.status() === 403,
      refused && `status ${refused.status()}`);
  }],
  ['no hits', async (page) => {
    await search(page, 'zeppelin', 'or', 'click');
    const text = await page.locator('body').innerText();
    check('no-hits line', text.trimEnd().endsWith('No hits found !!!'), JSON.stringify(text.slice(-80)));
    check('no result links', (await page.locator('ul > li').count()) === 0);
  }],
];

async function run(context) {
  context.setDefaultTimeout(15000);
  const page = context.pages()[0] || await context.newPage();
  for (const [name, body] of STEPS) {
    step = name;
    try {
      await body(page, context);
    } catch (err) {
      check('no browser error', false, err.message.split('\n')[0]);
      await page.screenshot({ path: path.join(ARTIFACT_DIR, 'browser-failure.png'), fullPage: true })
        .catch(() => {});
    }
    // Windows a step opened (the diagram's) are closed before the next one.
    for (const other of context.pages()) {
      if (other !== page) await other.close().catch(() => {});
    }
  }
}

async function main() {
  fs.mkdirSync(ARTIFACT_DIR, { recursive: true });
  const userDataDir = USER_DATA_DIR;
  let context = null;
  const watchdog = setTimeout(() => {
    check('finished in time', false, `still running after ${RUN_LIMIT_MS / 1000} s`);
    finish(context, userDataDir).then(() => process.exit(1));
  }, RUN_LIMIT_MS);
  try {
    context = await chromium.launchPersistentContext(userDataDir, {
      executablePath: CHROMIUM,
      headless: true,
      // playwright-core passes --no-sandbox unless the sandbox is asked for; the sandbox
      // cannot run as root, and is kept everywhere else.
      chromiumSandbox: !isRoot(),
      args: ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
        '--disable-background-networking', '--disable-component-update', '--disable-sync'],
      viewport: { width: 1100, height: 800 },
      timeout: 30000,
    });
    step = 'launch';
    checkLaunchFlags(userDataDir);
    await run(context);
  } catch (err) {
    check('browser starts', false, err.message.split('\n')[0]);
  } finally {
    clearTimeout(watchdog);
    await finish(context, userDataDir);
  }
  process.exitCode = failed === 0 ? 0 : 1;
}

async function finish(context, userDataDir) {
  if (context) await context.close().catch(() => {});
  fs.rmSync(userDataDir, { recursive: true, force: true });
  console.log(`${passed} passed, ${failed} failed`);
}

main();
