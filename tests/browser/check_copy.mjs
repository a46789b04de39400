// Opens a mirrored copy from disk in headless Chromium with the web blocked, and checks that the
// copy shows everything a page needs: images (<img>, <picture>, posters, image buttons, SVG
// images, preloaded image sets), style sheets with what they @import, every url() of sheets,
// <style> blocks and style attributes, web fonts, icons, frames (an <iframe srcdoc>'s images
// too), video and audio (each must load far enough to tell its duration), <object> and <embed>
// targets, and the two redirect pages. Each saved page is also
// opened from the live (loopback) site: the two screenshots are compared, and every data: URL of
// the live page must be in the copy as it was.
//
// A requisite (an image, style sheet, font, icon, script, media file, <object> or <embed>
// target) that the copy points at the web fails when the copy holds it, or when it lies on the
// live site's origin (with --span, on any loopback origin) and that origin serves it; on another
// host it is a note. Manifests and other links are no requisites: they may stay on the web
// unless the copy holds them.
//
// node check_copy.mjs --out DIR COPY...
//   COPY: --root SAVE_ROOT --live BASE_URL [--cdn CDN_BASE_URL] [--span] [--start FILE]
//         [--original URL] [--page FILE LIVE_URL]... [--refused FILE REASON]...
//         [--lands FILE TARGET]...
//   FILE is a path below SAVE_ROOT ("site/index.html"). --start checks that
//   jump_downloadpage.html lands on that file; --original checks that jump_originalwebpage.html
//   heads for that URL. Every --page is checked from disk and compared with LIVE_URL.
//   --refused names a page whose features Chromium refuses from file: for any copy (an SVG
//   <use> of another file, a CORS-mode fetch): on it, a file that the copy holds but the browser
//   refused to read is a note instead of a failure, and so is a screenshot that differs once
//   such a read was refused.
//   --span: the copy was made spanning hosts, so a file of another host lies in
//   OtherFilesFolder/HOST[+PORT]/PATH, and a requisite that another loopback origin serves must
//   be in the copy. --lands opens FILE (a page that refreshes at once) and checks that it lands
//   on TARGET: a file below SAVE_ROOT, or an http(s) URL that it heads for.
//   --save-all (or CHECK_COPY_SAVE_ALL=1 in the environment) keeps the screenshots of every
//   page, not only of those that differ.
//
// Exit status: 0 when every check held, 1 when one failed, 2 when the check could not run.
// Screenshots of a page that differs from the live site are written to DIR.

import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

// Screenshot tolerance: a pixel differs when one of its channels differs by more than
// CHANNEL_DELTA; a page matches the live site when at most MAX_DIFFERING of its pixels differ.
const CHANNEL_DELTA = 32;
const MAX_DIFFERING = 0.005; // 0.5 % of the pixels
const VIEWPORT = { width: 800, height: 600 };
const STEP_TIMEOUT_MS = 30000;
const REDIRECT_TIMEOUT_MS = 10000;

function usage(message) {
    console.error(`check_copy: ${message}`);
    console.error('usage: node check_copy.mjs --out DIR --root SAVE_ROOT --live BASE_URL [--cdn URL] '
        + '[--start FILE] [--original URL] [--page FILE LIVE_URL]... [--refused FILE REASON]... [--root ...]');
    process.exit(2);
}

function parseArgs(argv) {
    const options = { out: '', saveAll: process.env.CHECK_COPY_SAVE_ALL === '1', copies: [] };
    let copy = null;
    const need = (i, n) => {
        if (i + n >= argv.length)
            usage(`${argv[i]} needs ${n} value(s)`);
    };
    for (let i = 0; i < argv.length; ++i) {
        const a = argv[i];
        if (a === '--out') {
            need(i, 1);
            options.out = argv[++i];
        } else if (a === '--save-all') {
            options.saveAll = true;
        } else if (a === '--root') {
            need(i, 1);
            copy = { root: path.resolve(argv[++i]), live: '', cdn: '', start: '', original: '', pages: [],
                     refused: new Map(), span: false, lands: [] };
            options.copies.push(copy);
        } else if (!copy) {
            usage(`${a} must follow --root`);
        } else if (a === '--live') {
            need(i, 1);
            copy.live = argv[++i];
        } else if (a === '--cdn') {
            need(i, 1);
            copy.cdn = argv[++i];
        } else if (a === '--start') {
            need(i, 1);
            copy.start = argv[++i];
        } else if (a === '--original') {
            need(i, 1);
            copy.original = argv[++i];
        } else if (a === '--page') {
            need(i, 2);
            copy.pages.push({ file: argv[i + 1], live: argv[i + 2] });
            i += 2;
        } else if (a === '--refused') {
            need(i, 2);
            copy.refused.set(argv[i + 1], argv[i + 2]);
            i += 2;
        } else if (a === '--lands') {
            need(i, 2);
            copy.lands.push({ file: argv[i + 1], target: argv[i + 2] });
            i += 2;
        } else if (a === '--span') {
            copy.span = true;
        } else {
            usage(`unknown argument ${a}`);
        }
    }
    if (!options.out)
        usage('--out is missing');
    if (options.copies.length === 0)
        usage('no copy given');
    for (const c of options.copies) {
        if (!c.live)
            usage(`--live is missing for ${c.root}`);
        if (!fs.statSync(c.root, { throwIfNoEntry: false })?.isDirectory())
            usage(`save root ${c.root} is not a folder`);
        for (const file of c.refused.keys())
            if (!c.pages.some(p => p.file === file))
                usage(`--refused ${file} names no --page`);
    }
    return options;
}

function findChromium() {
    const candidates = [];
    if (process.env.CHROMIUM_PATH)
        candidates.push(process.env.CHROMIUM_PATH);
    else
        for (const dir of (process.env.PATH || '').split(path.delimiter).filter(Boolean))
            for (const name of ['chromium', 'chromium-browser'])
                candidates.push(path.join(dir, name));
    for (const c of candidates) {
        try {
            fs.accessSync(c, fs.constants.X_OK);
            if (fs.statSync(c).isFile())
                return c;
        } catch {
            // not this one
        }
    }
    return '';
}

async function loadLibraries() {
    try {
        const { chromium } = await import('playwright-core');
        const { PNG } = (await import('pngjs')).default;
        return { chromium, PNG };
    } catch (e) {
        console.error(`check_copy: playwright-core or pngjs is not installed (run npm ci at the top of the source tree): ${e.message}`);
        process.exit(2);
    }
}

const isFile = p => fs.statSync(p, { throwIfNoEntry: false })?.isFile() ?? false;
const isWeb = u => /^https?:$/i.test(u.protocol);

const isLoopback = u => ['127.0.0.1', 'localhost', '[::1]'].includes(u.hostname);

function decodePath(pathname) {
    try {
        return decodeURIComponent(pathname);
    } catch {
        return unescape(pathname);
    }
}

// The file in the copy that a web URL stands for: its decoded path below "/" under the save root
// (index.html for a folder), a script of the jQuery CDN in OtherFilesFolder, and with --span a
// file of another origin in OtherFilesFolder/HOST[+PORT]/.
function localFileFor(copy, url) {
    let u;
    try {
        u = new URL(url);
    } catch {
        return '';
    }
    if (!isWeb(u))
        return '';
    if (copy.cdn && url.startsWith(copy.cdn) && !u.search && u.pathname.toLowerCase().endsWith('.js'))
        return path.join(copy.root, 'OtherFilesFolder', path.posix.basename(decodePath(u.pathname)));
    let below = decodePath(u.pathname).replace(/^\/+/, '');
    if (below === '' || below.endsWith('/'))
        below += 'index.html'; // a folder URL is saved as its index page
    let root = copy.root;
    if (copy.span && u.origin !== new URL(copy.live).origin)
        root = path.join(copy.root, 'OtherFilesFolder', u.hostname + (u.port ? `+${u.port}` : ''));
    const file = path.resolve(root, below);
    return file.startsWith(root + path.sep) ? file : '';
}

// A web URL that the copy points at although it holds the file: a fault of the copy.
function savedFileOf(copy, url) {
    const file = localFileFor(copy, url);
    return file && isFile(file) ? file : '';
}

// Records the load and error events of LINK elements, which do not bubble, so that a style
// sheet that failed is told from one that loaded (link.sheet is set for both). An element's
// load event does not reach the window, so the listeners sit on the document.
function recordLinkLoads() {
    const state = new WeakMap();
    Object.defineProperty(window, '__linkLoadState', { value: state });
    const record = e => {
        const t = e.target;
        if (t && t.tagName === 'LINK')
            state.set(t, e.type);
    };
    document.addEventListener('load', record, true);
    document.addEventListener('error', record, true);
}

// What a loaded page shows and names: its images (with what each <picture> offers), style
// sheets, icons, the images its computed styles use, the texts of its style attributes and
// <style> blocks, the other files its elements name, the attribute values that hold data:
// URLs, its web fonts and how many frames its markup asks for. A URL as written comes with the
// base it is resolved against (the page's, which a BASE element sets).
function describeDocument() {
    const tag = el => el.tagName.toLowerCase();
    // The URLs of a srcset value, read as the HTML standard reads it: a URL ends at white space,
    // or at the commas that end it; descriptors run to the next comma outside parentheses.
    const candidates = value => {
        const urls = [];
        let i = 0;
        while (i < value.length) {
            while (i < value.length && /[\s,]/.test(value[i]))
                ++i;
            let j = i;
            while (j < value.length && !/\s/.test(value[j]))
                ++j;
            let url = value.slice(i, j);
            i = j;
            if (url.endsWith(',')) {
                url = url.replace(/,+$/, '');
            } else {
                for (let depth = 0; i < value.length && (value[i] !== ',' || depth > 0); ++i)
                    depth += value[i] === '(' ? 1 : value[i] === ')' ? -1 : 0;
            }
            if (url)
                urls.push(url);
        }
        return urls;
    };

    const images = [...document.images].map(img => ({
        src: img.getAttribute('src'),
        url: img.currentSrc || img.src,
        complete: img.complete,
        naturalWidth: img.naturalWidth,
        inPicture: img.parentElement?.tagName === 'PICTURE',
    }));
    const sources = [];
    for (const source of document.querySelectorAll('picture > source[srcset]'))
        for (const raw of candidates(source.getAttribute('srcset')))
            sources.push({ raw, base: source.baseURI });
    const sheets = [...document.querySelectorAll('link')]
        .filter(l => /(^|\s)stylesheet(\s|$)/i.test(l.getAttribute('rel') || ''))
        .map(l => ({ href: l.getAttribute('href'), url: l.href, hasSheet: l.sheet != null,
                     event: window.__linkLoadState ? window.__linkLoadState.get(l) || '' : '' }));

    // Files named by elements, each with the element that names it, by kind: an image (must
    // decode), a font (must load as a font), an asset (a requisite that must be in the copy:
    // a script, a media file, an <object> or <embed> target) or another file (no requisite: a
    // manifest).
    const named = [];
    const name = (kind, el, attr, raw) => {
        if (raw && raw.trim())
            named.push({ kind, what: `<${tag(el)} ${attr}="${raw}">`, raw, base: el.baseURI });
    };
    for (const el of document.querySelectorAll('video[poster]'))
        name('image', el, 'poster', el.getAttribute('poster'));
    for (const el of document.querySelectorAll('input[type="image" i][src]'))
        name('image', el, 'src', el.getAttribute('src'));
    for (const el of document.querySelectorAll('image, use')) {
        const raw = el.getAttribute('href') ?? el.getAttributeNS('http://www.w3.org/1999/xlink', 'href');
        const attr = el.hasAttribute('href') ? 'href' : 'xlink:href';
        // An SVG image is drawn from its file; a <use> of another file cannot be watched loading.
        if (tag(el) === 'image')
            name('image', el, attr, raw);
        else if (raw && !raw.trim().startsWith('#'))
            name('asset', el, attr, raw);
    }
    for (const el of document.querySelectorAll('link[href]')) {
        const rel = (el.getAttribute('rel') || '').toLowerCase().split(/\s+/);
        const as = (el.getAttribute('as') || '').toLowerCase();
        if (rel.includes('icon') || rel.includes('apple-touch-icon') || (rel.includes('preload') && as === 'image'))
            name('image', el, 'href', el.getAttribute('href'));
        if (rel.includes('preload') && as === 'image' && el.hasAttribute('imagesrcset'))
            for (const raw of candidates(el.getAttribute('imagesrcset')))
                named.push({ kind: 'image', what: `imagesrcset candidate ${raw} of <link rel=preload>`, raw, base: el.baseURI });
        else if (rel.includes('preload') && as === 'font')
            name('font', el, 'href', el.getAttribute('href'));
        else if (rel.includes('manifest') || (rel.includes('preload') && as !== 'style'))
            name('other', el, 'href', el.getAttribute('href'));
    }
    for (const el of document.querySelectorAll('object[data]'))
        name('asset', el, 'data', el.getAttribute('data'));
    for (const el of document.querySelectorAll('embed[src], video[src], audio[src], track[src], video > source[src], audio > source[src], script[src]'))
        name('asset', el, 'src', el.getAttribute('src'));

    // Video and audio: how far each loaded, for those that play from a file.
    const media = [...document.querySelectorAll('video, audio')].map(el => ({
        what: `<${tag(el)} src="${el.currentSrc || el.getAttribute('src') || ''}">`,
        url: el.currentSrc,
        readyState: el.readyState,
        duration: el.duration,
        error: el.error ? el.error.code : 0,
    }));

    const styleImages = new Set();
    const styleTexts = [];
    for (const el of document.querySelectorAll('*')) {
        const style = getComputedStyle(el);
        for (const prop of ['background-image', 'list-style-image']) {
            const value = style.getPropertyValue(prop);
            for (const m of value.matchAll(/url\("((?:[^"\\]|\\.)*)"\)/g))
                styleImages.add(m[1].replace(/\\(.)/g, '$1'));
        }
        if (el.hasAttribute('style'))
            styleTexts.push({ what: `the style attribute of <${tag(el)}>`, where: `<${tag(el)} style>`,
                              text: el.getAttribute('style') });
        if (el.tagName === 'STYLE')
            styleTexts.push({ what: 'a <style> block', where: '<style>', text: el.textContent });
    }

    // Attribute values that are data: URLs, and values that hold a data: URL further on: a
    // data: URL that was resolved or rewritten. Style attributes are read as style text.
    const dataValues = [];
    for (const el of document.querySelectorAll('*'))
        for (const attr of el.attributes) {
            const value = attr.value.trim();
            if (attr.name !== 'style' && /data:/i.test(value))
                dataValues.push({ where: `<${tag(el)} ${attr.name}>`, value, asItIs: /^data:/i.test(value) });
        }

    return {
        readyState: document.readyState,
        baseURI: document.baseURI,
        images,
        sources,
        sheets,
        named,
        styleImages: [...styleImages],
        styleTexts,
        dataValues,
        fonts: [...document.fonts].map(f => ({ family: f.family.replace(/^"(.*)"$/, '$1'), status: f.status })),
        frameElements: document.querySelectorAll('frame, iframe').length,
        media,
    };
}

// Loads each URL as an image in the page; true for those that decoded. A file: URL that ends in
// "/favicon.ico" never loads while Playwright intercepts requests, so it is asked for with a
// query, which a file: URL ignores.
function loadImages(urls) {
    return Promise.all(urls.map(url => new Promise(resolve => {
        const img = new Image();
        img.onload = () => resolve(img.naturalWidth > 0);
        img.onerror = () => resolve(false);
        img.src = /^file:.*\/favicon\.ico$/i.test(url) ? `${url}?check-copy` : url;
    })));
}

// Loads each URL as a web font in the page; true for those that loaded.
function loadFonts(urls) {
    return Promise.all(urls.map((url, k) => new FontFace(`check-copy-${k}`, `url(${JSON.stringify(url)})`)
        .load().then(() => true, () => false)));
}

// Removes from a live page what the mirror removes from every page by design: blocks of class
// exactly "sharedaddy sd-sharing-enabled" or "share-button sectionfooter", INS elements of class
// exactly "adsbygoogle", and everything from a <!-- geoguide start --> comment to the next
// <!-- geoguide end --> comment (any letter case), both comments included.
function removeMirroredBlocks() {
    let removed = 0;
    const all = [...document.getElementsByTagName('*')].reverse();
    for (const el of all) {
        const cls = el.getAttribute('class');
        if (cls === 'sharedaddy sd-sharing-enabled' || cls === 'share-button sectionfooter'
            || (el.tagName === 'INS' && cls === 'adsbygoogle')) {
            el.remove();
            ++removed;
        }
    }
    const comments = [];
    const walker = document.createTreeWalker(document, NodeFilter.SHOW_COMMENT);
    for (let n = walker.nextNode(); n; n = walker.nextNode())
        comments.push(n);
    for (let i = 0; i < comments.length; ++i) {
        if (!/^ geoguide start $/i.test(comments[i].data) || !comments[i].isConnected)
            continue;
        const end = comments.slice(i + 1).find(c => /^ geoguide end $/i.test(c.data));
        if (!end)
            break;
        const range = document.createRange();
        range.setStartBefore(comments[i]);
        range.setEndAfter(end);
        range.deleteContents();
        ++removed;
        i = comments.indexOf(end);
    }
    return removed;
}

// The references of style text (a sheet, a <style> block or a style attribute): its @import
// targets and its url() values, each url() marked when it stands in an @font-face rule. Values
// are unescaped but not resolved; comments are skipped, strings are kept whole.
function readStyle(text) {
    // Comments become blanks, so that the patterns below never look into one.
    let css = '';
    for (let i = 0; i < text.length;) {
        const c = text[i];
        if (c === '/' && text[i + 1] === '*') {
            const end = text.indexOf('*/', i + 2);
            i = end < 0 ? text.length : end + 2;
            css += ' ';
        } else if (c === '"' || c === "'") {
            let j = i + 1;
            while (j < text.length && text[j] !== c && text[j] !== '\n')
                j += text[j] === '\\' ? 2 : 1;
            css += text.slice(i, j + 1);
            i = j + 1;
        } else {
            css += c;
            ++i;
        }
    }
    const unescape = v => v.replace(/\\(.)/g, '$1');
    const fontFaces = [...css.matchAll(/@font-face\s*\{[^}]*\}/gi)].map(m => [m.index, m.index + m[0].length]);
    const inFontFace = at => fontFaces.some(([from, to]) => at >= from && at < to);

    const imports = [];
    const importRe = /@import\s+(?:url\(\s*(?:"((?:[^"\\\n]|\\.)*)"|'((?:[^'\\\n]|\\.)*)'|([^)"'\s]*))\s*\)|"((?:[^"\\\n]|\\.)*)"|'((?:[^'\\\n]|\\.)*)')/gi;
    for (const m of css.matchAll(importRe)) {
        const raw = m[1] ?? m[2] ?? m[3] ?? m[4] ?? m[5] ?? '';
        imports.push({ raw: m[0], value: unescape(raw) });
    }
    const urls = [];
    const urlRe = /(@import\s+)?url\(\s*(?:"((?:[^"\\\n]|\\.)*)"|'((?:[^'\\\n]|\\.)*)'|([^)"'\n]*?))\s*\)/gi;
    for (const m of css.matchAll(urlRe)) {
        if (m[1])
            continue;
        const raw = m[2] ?? m[3] ?? m[4] ?? '';
        const unquoted = m[4] !== undefined;
        urls.push({ raw, value: unescape(raw), font: inFontFace(m.index), badUnquoted: unquoted && /\s/.test(raw) });
    }
    return { imports, urls };
}

const resolveUrl = (value, base) => {
    try {
        return new URL(value.trim(), base).href;
    } catch {
        return '';
    }
};
const isDataUrl = value => /^\s*data:/i.test(value);

// Resolves once every video and audio element has loaded as far as its preload asks (its first
// frame for preload="auto" video, its duration otherwise), failed, or MEDIA_WAIT_MS passed: the
// load event does not wait for media.
const MEDIA_WAIT_MS = 5000;
function mediaLoaded(waitMs) {
    const ready = el => el.error || el.networkState === HTMLMediaElement.NETWORK_NO_SOURCE
        || el.preload === 'none'
        || el.readyState >= (el.tagName === 'VIDEO' && el.preload === 'auto' ? 2 : 1);
    const until = Date.now() + waitMs;
    return new Promise(resolve => {
        const poll = () => {
            if ([...document.querySelectorAll('video, audio')].every(ready) || Date.now() > until)
                resolve(true);
            else
                setTimeout(poll, 25);
        };
        poll();
    });
}

async function settle(page) {
    for (const frame of page.frames()) {
        try {
            await frame.evaluate(() => document.fonts.ready.then(() => true));
            await frame.evaluate(mediaLoaded, MEDIA_WAIT_MS);
        } catch {
            // a frame that went away or shows an error page
        }
    }
    // Two animation frames, so that what loaded last is painted.
    await page.evaluate(() => new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))));
}

// The data: URLs of a described page: those that stand as they are (attribute values and the
// url() values of style attributes and <style> blocks, each with where it stands), and the
// attribute values that hold a data: URL after other text, which a rewrite of it leaves.
function dataUrlsOf(doc) {
    const asItIs = doc.dataValues.filter(d => d.asItIs).map(({ where, value }) => ({ where, value }));
    const rewritten = doc.dataValues.filter(d => !d.asItIs);
    for (const style of doc.styleTexts)
        for (const ref of readStyle(style.text).urls) {
            if (isDataUrl(ref.value))
                asItIs.push({ where: style.where, value: ref.value.trim() });
            else if (/data:/i.test(ref.value))
                rewritten.push({ where: `url() of ${style.what}`, value: ref.value });
        }
    return { asItIs, rewritten };
}

const shorten = text => (text.length > 72 ? `${text.slice(0, 69)}...` : text);

class Report {
    constructor() {
        this.failures = 0;
        this.checks = 0;
    }
    fail(name, text) {
        ++this.failures;
        console.log(`FAIL ${name}: ${text}`);
    }
    note(name, text) {
        console.log(`     ${name}: ${text}`);
    }
    ok(name, text) {
        console.log(`ok   ${name}: ${text}`);
    }
}

function safeName(file) {
    return file.replace(/[\/\\:*?"<>|]/g, '_');
}

class Checker {
    constructor(browser, PNG, out, saveAll, report) {
        this.browser = browser;
        this.saveAll = saveAll;
        this.PNG = PNG;
        this.out = out;
        this.report = report;
        this.served = new Map(); // what the live site answers for a URL: its content type, or ''
    }

    // A context whose every http and https request is refused and recorded, with the file: URLs
    // that could not be read.
    async blockedContext() {
        const context = await this.browser.newContext({ viewport: VIEWPORT, deviceScaleFactor: 1 });
        context.setDefaultTimeout(STEP_TIMEOUT_MS);
        // blocked: web URLs asked for; types: the resource type of each request (font, image, ...);
        // failedFiles: file: URLs that could not be read, with the browser's reason; a request
        // that the page itself dropped (an image whose src a script replaced) is none.
        const record = { blocked: [], types: new Map(), failedFiles: [] };
        context.on('request', r => record.types.set(r.url(), r.resourceType()));
        await context.route(u => isWeb(u), route => {
            record.blocked.push(route.request().url());
            return route.abort('blockedbyclient');
        });
        context.on('requestfailed', r => {
            const error = r.failure()?.errorText || 'failed';
            if (r.url().startsWith('file:') && error !== 'net::ERR_ABORTED'
                && !record.failedFiles.some(f => f.url === r.url() && f.error === error))
                record.failedFiles.push({ url: r.url(), error });
        });
        await context.addInitScript(recordLinkLoads);
        return { context, record };
    }

    // A context for the live site: only loopback hosts are reached, anything else is refused.
    async liveContext() {
        const context = await this.browser.newContext({ viewport: VIEWPORT, deviceScaleFactor: 1 });
        context.setDefaultTimeout(STEP_TIMEOUT_MS);
        const refused = [];
        await context.route(u => !['127.0.0.1', 'localhost', '[::1]'].includes(u.hostname) && !/^(file|data|blob|about):$/.test(u.protocol),
            route => {
                refused.push(route.request().url());
                return route.abort('blockedbyclient');
            });
        return { context, refused };
    }

    // What a web URL that the copy points at (or asked for) is: a file that the copy holds
    // (saved), or a file that the live site serves from its own origin (with --span, from any
    // loopback origin) (served: its content type); neither when it lies elsewhere or the site
    // lacks it.
    async webVerdict(copy, url) {
        const saved = savedFileOf(copy, url);
        if (saved)
            return { saved };
        let u;
        try {
            u = new URL(url);
        } catch {
            return {};
        }
        if (u.origin !== new URL(copy.live).origin && !(copy.span && isLoopback(u)))
            return {};
        if (!this.served.has(url)) {
            let served = '';
            try {
                const response = await fetch(url, { redirect: 'manual' });
                const type = response.headers.get('content-type') || '';
                await response.arrayBuffer();
                if (response.ok && type && !/^text\/html/i.test(type))
                    served = type;
            } catch {
                // the live site does not answer: nothing to hold
            }
            this.served.set(url, served);
        }
        const served = this.served.get(url);
        return served ? { served } : {};
    }

    async checkPage(copy, entry) {
        const name = entry.file;
        const refused = copy.refused.get(entry.file) || '';
        const file = path.join(copy.root, entry.file);
        if (!isFile(file)) {
            this.report.fail(name, `the saved page ${file} does not exist`);
            return;
        }
        const { context, record } = await this.blockedContext();
        let copyShot = null;
        let seen = null;
        try {
            const page = await context.newPage();
            await page.goto(pathToFileURL(file).href, { waitUntil: 'load' });
            await settle(page);
            seen = await this.checkDocument(copy, name, page, record, refused);
            copyShot = await page.screenshot({ fullPage: true, animations: 'disabled', caret: 'hide' });
        } catch (e) {
            this.report.fail(name, `opening the saved page failed: ${e.message}`);
        } finally {
            await context.close();
        }
        if (copyShot)
            await this.compareWithLive(name, entry.live, copyShot, seen.doc, seen.refusedReads ? refused : '');
    }

    // Checks the page opened from disk; returns what it shows (describeDocument) and how many
    // reads Chromium refused on a page named by --refused.
    async checkDocument(copy, name, page, record, refused) {
        const r = this.report;
        const doc = await page.mainFrame().evaluate(describeDocument);
        const problems = r.failures;
        const inCopy = file => path.relative(copy.root, file);

        if (doc.readyState !== 'complete')
            r.fail(name, `the page did not finish loading (${doc.readyState})`);
        // An <iframe srcdoc> is a document of the page itself: what it shows is checked with it.
        const inner = [];
        for (const frame of page.mainFrame().childFrames()) {
            if (frame.url() !== 'about:srcdoc')
                continue;
            try {
                inner.push(await frame.evaluate(describeDocument));
            } catch (e) {
                r.fail(name, `the <iframe srcdoc> could not be read: ${e.message}`);
            }
        }
        const docs = [doc, ...inner];

        // Each file the page needs goes to one list: images to decode, fonts to load, web URLs
        // to judge; assets and other files only have to be in the copy.
        const images = [];
        const fonts = [];
        const web = [];
        const wanted = new Set();
        const want = (kind, url, what) => {
            if (wanted.has(`${kind} ${url}`))
                return;
            wanted.add(`${kind} ${url}`);
            let u;
            try {
                u = new URL(url);
            } catch {
                r.fail(name, `${what} has no usable URL`);
                return;
            }
            if (u.protocol === 'file:') {
                if (kind === 'image')
                    images.push({ url, what });
                else if (kind === 'font')
                    fonts.push({ url, what });
                else if (!isFile(fileURLToPath(u)))
                    r.fail(name, `${what} names ${inCopy(fileURLToPath(u))}, which is not in the copy`);
            } else if (isWeb(u)) {
                web.push({ url, what, requisite: kind !== 'other' });
            }
        };

        for (const img of docs.flatMap(d => d.images)) {
            let u;
            try {
                u = new URL(img.url);
            } catch {
                r.fail(name, `<img src="${img.src}"> has no usable URL`);
                continue;
            }
            if (u.protocol === 'file:') {
                if (!(img.complete && img.naturalWidth > 0))
                    r.fail(name, img.inPicture
                        ? `<picture> chose ${inCopy(fileURLToPath(u))} for <img src="${img.src}">, which did not load`
                        : `<img src="${img.src}"> did not load from ${fileURLToPath(u)}`);
            } else if (isWeb(u)) {
                web.push({ url: img.url, what: img.inPicture ? `<picture> choice ${img.url}` : `<img src="${img.src}">`,
                           requisite: true });
            }
        }
        for (const source of docs.flatMap(d => d.sources))
            want('image', resolveUrl(source.raw, source.base), `srcset candidate ${source.raw} of a <picture> <source>`);
        for (const item of docs.flatMap(d => d.named))
            want(item.kind, resolveUrl(item.raw, item.base), item.what);

        // Style text, followed through @import to every sheet it reaches, each sheet read once.
        const sheetsRead = new Set();
        const readStyleText = (text, base, where) => {
            const { imports, urls } = readStyle(text);
            for (const ref of urls) {
                if (isDataUrl(ref.value))
                    continue;
                const what = `url(${ref.raw}) of ${where}`;
                if (ref.badUnquoted)
                    r.fail(name, `${what} holds a blank without quotes or escape, which a browser drops`);
                else
                    want(ref.font ? 'font' : 'image', resolveUrl(ref.value, base), what);
            }
            for (const imp of imports) {
                if (isDataUrl(imp.value))
                    continue;
                const what = `${imp.raw} of ${where}`;
                const url = resolveUrl(imp.value, base);
                const u = url ? new URL(url) : null;
                if (!u) {
                    r.fail(name, `${what} is not a usable URL`);
                } else if (isWeb(u)) {
                    web.push({ url, what, requisite: true });
                } else if (u.protocol === 'file:') {
                    const file = fileURLToPath(u);
                    if (!isFile(file))
                        r.fail(name, `${what}: ${inCopy(file)} is not in the copy`);
                    else
                        readSheet(file, url);
                }
            }
        };
        const readSheet = (file, url) => {
            if (sheetsRead.has(file))
                return;
            sheetsRead.add(file);
            readStyleText(new TextDecoder('utf-8').decode(fs.readFileSync(file)), url, inCopy(file));
        };

        for (const sheet of doc.sheets) {
            let u = null;
            try {
                u = new URL(sheet.url);
            } catch {
                // reported below
            }
            if (!u || sheet.event !== 'load' || !sheet.hasSheet) {
                r.fail(name, `style sheet <link href="${sheet.href}"> did not load (${sheet.event || 'no load event'})`);
                continue;
            }
            if (u.protocol !== 'file:') {
                r.fail(name, `style sheet <link href="${sheet.href}"> is not a local file`);
                continue;
            }
            readSheet(fileURLToPath(u), sheet.url);
        }
        for (const d of docs)
            for (const style of d.styleTexts)
                readStyleText(style.text, d.baseURI, style.what);
        for (const url of docs.flatMap(d => d.styleImages))
            want('image', url, `computed style image ${url}`);
        // Video and audio that play from a file must load far enough to tell their duration.
        for (const m of docs.flatMap(d => d.media)) {
            if (!m.url.startsWith('file:'))
                continue;
            if (m.error || m.readyState < 1 || !Number.isFinite(m.duration) || m.duration <= 0)
                r.fail(name, `${m.what} did not load from ${fileURLToPath(m.url)} (ready state ${m.readyState}, `
                    + `duration ${m.duration}, error ${m.error})`);
            else
                r.ok(name, `${m.what} plays from disk: ${m.duration.toFixed(2)} s`);
        }

        if (images.length) {
            const loaded = await page.evaluate(loadImages, images.map(i => i.url));
            images.forEach((img, k) => {
                if (!loaded[k])
                    r.fail(name, `${img.what} did not load from ${fileURLToPath(img.url)}`);
            });
        }
        if (fonts.length) {
            const loaded = await page.evaluate(loadFonts, fonts.map(f => f.url));
            fonts.forEach((font, k) => {
                if (!loaded[k])
                    r.fail(name, `${font.what} did not load as a font from ${fileURLToPath(font.url)}`);
            });
        }
        // The faces the page uses ("unloaded" ones it does not use) must have loaded.
        for (const face of doc.fonts)
            if (face.status === 'error' || face.status === 'loading')
                r.fail(name, `font "${face.family}" did not load (${face.status})`);

        for (const ref of web) {
            const verdict = await this.webVerdict(copy, ref.url);
            if (verdict.saved)
                r.fail(name, `${ref.what} points at the web although the copy holds ${verdict.saved}`);
            else if (ref.requisite && verdict.served)
                r.fail(name, `${ref.what} is left on the web although the live site serves it (${verdict.served})`);
            else
                r.note(name, `${ref.what} left on the web (not in the copy)`);
        }

        // An <object> or <embed> that shows a document (an SVG drawing) is a frame too: it must
        // show its file from the copy, drawn; it does not count among the frame elements.
        const frames = [];
        let objectFrames = 0;
        for (const frame of page.mainFrame().childFrames()) {
            let owner = { tag: '', what: 'a frame' };
            try {
                const handle = await frame.frameElement();
                owner = await handle.evaluate(e => ({
                    tag: e.tagName.toLowerCase(),
                    what: `<${e.tagName.toLowerCase()} ${e.tagName === 'OBJECT' ? 'data' : 'src'}="${e.getAttribute(e.tagName === 'OBJECT' ? 'data' : 'src')}">`,
                }));
            } catch {
                // the frame went away; named by its URL alone
            }
            if (owner.tag !== 'object' && owner.tag !== 'embed') {
                frames.push({ frame, element: owner.what });
                continue;
            }
            ++objectFrames;
            const url = frame.url();
            let drawn = '';
            try {
                drawn = await frame.evaluate(() => `${document.readyState} ${document.documentElement?.localName}`);
            } catch (e) {
                drawn = e.message;
            }
            if (!url.startsWith('file:') || !isFile(fileURLToPath(url)))
                r.fail(name, `${owner.what} shows ${url}, not a file of the copy`);
            else if (drawn !== 'complete svg' && drawn !== 'complete html')
                r.fail(name, `${owner.what} did not draw ${inCopy(fileURLToPath(url))} (${drawn})`);
            else
                r.ok(name, `${owner.what} draws ${inCopy(fileURLToPath(url))}`);
        }
        if (frames.length !== doc.frameElements)
            r.fail(name, `${doc.frameElements} frame elements but ${frames.length} frames`);
        for (const { frame, element } of frames) {
            const url = frame.url();
            if (url === 'about:srcdoc')
                continue; // checked with the page
            if (!url.startsWith('file:')) {
                r.fail(name, `${element} shows ${url}, not a local page`);
                continue;
            }
            const frameFile = fileURLToPath(url);
            let state = '';
            try {
                state = await frame.evaluate(() => document.readyState);
            } catch (e) {
                state = e.message;
            }
            if (!isFile(frameFile) || state !== 'complete')
                r.fail(name, `${element} did not load ${frameFile} (${isFile(frameFile) ? state : 'no such file'})`);
        }

        const requisiteTypes = ['image', 'font', 'stylesheet', 'script', 'media'];
        for (const url of record.blocked) {
            const type = record.types.get(url) || 'other';
            const verdict = await this.webVerdict(copy, url);
            if (verdict.saved)
                r.fail(name, `asked the web for ${url} although the copy holds ${verdict.saved}`);
            else if (requisiteTypes.includes(type) && verdict.served)
                r.fail(name, `asked the web for ${url} (${type}), which the live site serves and the copy lacks`);
            else
                r.note(name, `blocked a request for ${url} (not in the copy)`);
        }
        let refusedReads = 0;
        for (const failed of record.failedFiles) {
            const file = fileURLToPath(failed.url);
            if (!isFile(file)) {
                r.fail(name, `a local file that the page needs is missing: ${failed.url} (${failed.error})`);
            } else if (refused) {
                ++refusedReads;
                r.note(name, `Chromium refuses ${inCopy(file)} from file: (${refused}): ${failed.error}`);
            } else {
                r.fail(name, `Chromium did not read ${inCopy(file)}, which the copy holds (${failed.error})`);
            }
        }

        const data = dataUrlsOf(doc);
        for (const rewritten of data.rewritten)
            r.fail(name, `${rewritten.where} holds a rewritten data: URL: ${shorten(rewritten.value)}`);

        if (r.failures === problems)
            r.ok(name, `${doc.images.length} images, ${doc.sheets.length} style sheets, ${sheetsRead.size} sheets read, `
                + `${images.length} more images, ${fonts.length} fonts, ${frames.length} frames, ${objectFrames} objects shown from disk`);
        return { doc, refusedReads };
    }

    async compareWithLive(name, liveUrl, copyShot, copyDoc, refused) {
        const r = this.report;
        const { context, refused: offMachine } = await this.liveContext();
        let liveShot = null;
        let liveDoc = null;
        try {
            const page = await context.newPage();
            const response = await page.goto(liveUrl, { waitUntil: 'load' });
            if (!response || !response.ok())
                throw new Error(`the live page answered ${response ? response.status() : 'nothing'}`);
            for (const frame of page.frames())
                await frame.evaluate(removeMirroredBlocks);
            await settle(page);
            liveShot = await page.screenshot({ fullPage: true, animations: 'disabled', caret: 'hide' });
            liveDoc = await page.mainFrame().evaluate(describeDocument);
        } catch (e) {
            r.fail(name, `opening the live page ${liveUrl} failed: ${e.message}`);
        } finally {
            await context.close();
        }
        for (const url of offMachine)
            r.note(name, `the live page asked for ${url} off this machine; refused`);
        if (!liveShot)
            return;

        // Every data: URL of the live page stands in the copy exactly as it was.
        const kept = copyDoc ? dataUrlsOf(copyDoc).asItIs : [];
        for (const item of dataUrlsOf(liveDoc).asItIs) {
            const at = kept.findIndex(k => k.where === item.where && k.value === item.value);
            if (at >= 0)
                kept.splice(at, 1);
            else
                r.fail(name, `the data: URL of ${item.where} on the live page is not in the copy as it was: ${shorten(item.value)}`);
        }

        const PNG = this.PNG;
        const a = PNG.sync.read(copyShot);
        const b = PNG.sync.read(liveShot);
        const width = Math.max(a.width, b.width);
        const height = Math.max(a.height, b.height);
        const diff = new PNG({ width, height });
        let differing = 0;
        for (let y = 0; y < height; ++y) {
            for (let x = 0; x < width; ++x) {
                const o = (y * width + x) * 4;
                const inA = x < a.width && y < a.height;
                const inB = x < b.width && y < b.height;
                let differs = !(inA && inB);
                let grey = 255;
                if (inA && inB) {
                    const oa = (y * a.width + x) * 4;
                    const ob = (y * b.width + x) * 4;
                    for (let c = 0; c < 4; ++c)
                        if (Math.abs(a.data[oa + c] - b.data[ob + c]) > CHANNEL_DELTA)
                            differs = true;
                    grey = 200 + Math.round((a.data[oa] + a.data[oa + 1] + a.data[oa + 2]) / 3 * 55 / 255);
                }
                diff.data[o] = differs ? 255 : grey;
                diff.data[o + 1] = differs ? 0 : grey;
                diff.data[o + 2] = differs ? 0 : grey;
                diff.data[o + 3] = 255;
                if (differs)
                    ++differing;
            }
        }
        const share = differing / (width * height);
        const sizes = a.width === b.width && a.height === b.height ? `${width}x${height}`
            : `copy ${a.width}x${a.height}, live ${b.width}x${b.height}`;
        const summary = `${differing} of ${width * height} pixels differ by more than ${CHANNEL_DELTA} `
            + `(${(share * 100).toFixed(3)} %, at most ${MAX_DIFFERING * 100} % allowed; ${sizes})`;
        const matches = share <= MAX_DIFFERING && a.width === b.width && a.height === b.height;
        const base = path.join(this.out, safeName(name));
        if (!matches || this.saveAll) {
            fs.mkdirSync(this.out, { recursive: true });
            fs.writeFileSync(`${base}.copy.png`, copyShot);
            fs.writeFileSync(`${base}.live.png`, liveShot);
            fs.writeFileSync(`${base}.diff.png`, PNG.sync.write(diff));
        }
        if (matches) {
            r.ok(name, `looks like the live page: ${summary}`);
            return;
        }
        const differs = `differs from the live page ${liveUrl}: ${summary}; see ${base}.{copy,live,diff}.png`;
        if (refused)
            r.note(name, `${differs} (Chromium refuses from file: ${refused})`);
        else
            r.fail(name, differs);
    }

    // A page that refreshes at once must land on its target: the saved page (which must load), or
    // the web URL that it heads for, whose request is the one refused.
    async checkLands(copy, entry) {
        const name = entry.file;
        const file = path.join(copy.root, entry.file);
        if (!isFile(file)) {
            this.report.fail(name, `the saved page ${file} does not exist`);
            return;
        }
        const onTheWeb = /^https?:/i.test(entry.target);
        const expected = onTheWeb ? new URL(entry.target).href : path.join(copy.root, entry.target);
        const { context, record } = await this.blockedContext();
        try {
            const page = await context.newPage();
            await page.goto(pathToFileURL(file).href, { waitUntil: 'commit' });
            if (onTheWeb) {
                const until = Date.now() + REDIRECT_TIMEOUT_MS;
                while (!record.blocked.includes(expected) && Date.now() < until)
                    await new Promise(resolve => setTimeout(resolve, 50));
                if (record.blocked.includes(expected))
                    this.report.ok(name, `refreshes to ${expected}`);
                else
                    this.report.fail(name, `did not refresh to ${expected} (requests: ${record.blocked.join(', ') || 'none'}; the page is at ${page.url()})`);
                return;
            }
            try {
                await page.waitForURL(u => u.protocol === 'file:' && fileURLToPath(u) === expected,
                                      { timeout: REDIRECT_TIMEOUT_MS, waitUntil: 'load' });
            } catch {
                const at = page.url();
                this.report.fail(name, `did not refresh to ${expected} (the page is at ${at.startsWith('file:') ? fileURLToPath(at) : at})`);
                return;
            }
            const state = await page.evaluate(() => document.readyState);
            if (!isFile(expected) || state !== 'complete')
                this.report.fail(name, `refreshed to ${expected}, which did not load (${isFile(expected) ? state : 'no such file'})`);
            else
                this.report.ok(name, `refreshes to ${page.url()}`);
        } catch (e) {
            this.report.fail(name, `opening it failed: ${e.message}`);
        } finally {
            await context.close();
        }
    }

    // jump_downloadpage.html must land on the local start page.
    async checkJumpDownload(copy) {
        const name = path.join(path.basename(copy.root), 'jump_downloadpage.html');
        const jump = path.join(copy.root, 'jump_downloadpage.html');
        const expected = path.join(copy.root, copy.start);
        if (!isFile(jump)) {
            this.report.fail(name, `${jump} does not exist`);
            return;
        }
        const { context, record } = await this.blockedContext();
        try {
            const page = await context.newPage();
            await page.goto(pathToFileURL(jump).href, { waitUntil: 'commit' });
            try {
                await page.waitForURL(u => u.protocol === 'file:' && fileURLToPath(u) === expected,
                                      { timeout: REDIRECT_TIMEOUT_MS, waitUntil: 'load' });
            } catch {
                const at = page.url();
                const where = at.startsWith('file:') ? fileURLToPath(at) : at;
                this.report.fail(name, `did not land on ${expected} (the page is at ${where})`);
                return;
            }
            const state = await page.evaluate(() => document.readyState);
            // What the start page itself leaves on the web is its own check's business.
            const saved = record.blocked.filter(u => savedFileOf(copy, u));
            if (!isFile(expected) || state !== 'complete')
                this.report.fail(name, `landed on ${expected}, which did not load (${isFile(expected) ? state : 'no such file'})`);
            else if (saved.length)
                this.report.fail(name, `asked the web for ${saved.join(', ')}, which the copy holds`);
            else
                this.report.ok(name, `lands on ${page.url()}`);
        } catch (e) {
            this.report.fail(name, `opening it failed: ${e.message}`);
        } finally {
            await context.close();
        }
    }

    // jump_originalwebpage.html must head for the original URL: its request is the one refused.
    async checkJumpOriginal(copy) {
        const name = path.join(path.basename(copy.root), 'jump_originalwebpage.html');
        const jump = path.join(copy.root, 'jump_originalwebpage.html');
        const expected = new URL(copy.original).href;
        if (!isFile(jump)) {
            this.report.fail(name, `${jump} does not exist`);
            return;
        }
        const { context, record } = await this.blockedContext();
        try {
            const page = await context.newPage();
            await page.goto(pathToFileURL(jump).href, { waitUntil: 'commit' });
            const until = Date.now() + REDIRECT_TIMEOUT_MS;
            while (!record.blocked.includes(expected) && Date.now() < until)
                await new Promise(resolve => setTimeout(resolve, 50));
            if (record.blocked.includes(expected))
                this.report.ok(name, `heads for ${expected}`);
            else
                this.report.fail(name, `did not head for ${expected} (requests: ${record.blocked.join(', ') || 'none'}; the page is at ${page.url()})`);
        } catch (e) {
            this.report.fail(name, `opening it failed: ${e.message}`);
        } finally {
            await context.close();
        }
    }
}

async function main() {
    const options = parseArgs(process.argv.slice(2));
    const executablePath = findChromium();
    if (!executablePath) {
        console.error(process.env.CHROMIUM_PATH ? `check_copy: CHROMIUM_PATH (${process.env.CHROMIUM_PATH}) names no executable`
            : 'check_copy: no chromium on PATH; scripts/setup.sh installs it');
        process.exit(2);
    }
    const { chromium, PNG } = await loadLibraries();
    const isRoot = process.getuid?.() === 0;
    const args = ['--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking',
        '--disable-component-update', '--disable-sync'];
    if (isRoot)
        args.push('--no-sandbox');
    // Playwright starts the browser on a new, empty user data folder of its own.
    let browser;
    try {
        browser = await chromium.launch({ executablePath, headless: true, chromiumSandbox: !isRoot, args,
                                          timeout: STEP_TIMEOUT_MS });
    } catch (e) {
        console.error(`check_copy: chromium (${executablePath}) did not start: ${e.message}`);
        process.exit(2);
    }
    const report = new Report();
    const checker = new Checker(browser, PNG, path.resolve(options.out), options.saveAll, report);
    try {
        for (const copy of options.copies) {
            for (const entry of copy.pages)
                await checker.checkPage(copy, entry);
            for (const entry of copy.lands)
                await checker.checkLands(copy, entry);
            if (copy.start)
                await checker.checkJumpDownload(copy);
            if (copy.original)
                await checker.checkJumpOriginal(copy);
        }
    } finally {
        await browser.close();
    }
    const pages = options.copies.reduce((n, c) => n + c.pages.length + c.lands.length, 0);
    console.log(`browser check: ${pages} pages, ${report.failures} failing checks`);
    process.exit(report.failures ? 1 : 0);
}

main().catch(e => {
    console.error(`check_copy: ${e.stack || e}`);
    process.exit(2);
});
