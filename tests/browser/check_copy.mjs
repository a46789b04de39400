// Opens a mirrored copy from disk in headless Chromium with the web blocked, and checks that the
// copy shows everything it saved: images, style sheets, their background images, frames, and
// the two redirect pages. Each saved page is also opened from the live (loopback) site and the
// two screenshots are compared.
//
// node check_copy.mjs --out DIR COPY...
//   COPY: --root SAVE_ROOT --live BASE_URL [--cdn CDN_BASE_URL] [--start FILE] [--original URL]
//         [--page FILE LIVE_URL]...
//   FILE is a path below SAVE_ROOT ("site/index.html"). --start checks that
//   jump_downloadpage.html lands on that file; --original checks that jump_originalwebpage.html
//   heads for that URL. Every --page is checked from disk and compared with LIVE_URL.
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
        + '[--start FILE] [--original URL] [--page FILE LIVE_URL]... [--root ...]');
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
            copy = { root: path.resolve(argv[++i]), live: '', cdn: '', start: '', original: '', pages: [] };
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

function decodePath(pathname) {
    try {
        return decodeURIComponent(pathname);
    } catch {
        return unescape(pathname);
    }
}

// The file in the copy that a web URL stands for: its decoded path below "/" under the save root
// (index.html for a folder), and a script of the jQuery CDN in OtherFilesFolder.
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
    const file = path.resolve(copy.root, below);
    return file.startsWith(copy.root + path.sep) ? file : '';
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

// What a loaded page shows: its images, style sheets, the images its computed styles use,
// and how many frames its markup asks for.
function describeDocument() {
    const images = [...document.images].map(img => ({
        src: img.getAttribute('src'),
        url: img.currentSrc || img.src,
        complete: img.complete,
        naturalWidth: img.naturalWidth,
    }));
    const sheets = [...document.querySelectorAll('link')]
        .filter(l => /(^|\s)stylesheet(\s|$)/i.test(l.getAttribute('rel') || ''))
        .map(l => ({ href: l.getAttribute('href'), url: l.href, hasSheet: l.sheet != null,
                     event: window.__linkLoadState ? window.__linkLoadState.get(l) || '' : '' }));
    const styleImages = new Set();
    for (const el of document.querySelectorAll('*')) {
        const style = getComputedStyle(el);
        for (const prop of ['background-image', 'list-style-image']) {
            const value = style.getPropertyValue(prop);
            for (const m of value.matchAll(/url\("((?:[^"\\]|\\.)*)"\)/g))
                styleImages.add(m[1].replace(/\\(.)/g, '$1'));
        }
    }
    return {
        readyState: document.readyState,
        images,
        sheets,
        styleImages: [...styleImages],
        frameElements: document.querySelectorAll('frame, iframe').length,
    };
}

// Loads each URL as an image in the page; true for those that decoded.
function loadImages(urls) {
    return Promise.all(urls.map(url => new Promise(resolve => {
        const img = new Image();
        img.onload = () => resolve(img.naturalWidth > 0);
        img.onerror = () => resolve(false);
        img.src = url;
    })));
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

// url() references of a saved style sheet's text, resolved against the sheet; @import targets
// are left out (they are style sheets, not images).
function styleSheetImageRefs(text, sheetUrl) {
    const refs = [];
    const css = text.replace(/\/\*[\s\S]*?\*\//g, '');
    const re = /(@import\s+)?url\(\s*(?:"((?:[^"\\\n]|\\.)*)"|'((?:[^'\\\n]|\\.)*)'|([^)"'\n]*?))\s*\)/gi;
    for (const m of css.matchAll(re)) {
        if (m[1])
            continue;
        const raw = m[2] ?? m[3] ?? m[4] ?? '';
        const unquoted = m[4] !== undefined;
        const value = raw.replace(/\\(.)/g, '$1');
        if (!value || /^data:/i.test(value))
            continue;
        let url = '';
        try {
            url = new URL(value, sheetUrl).href;
        } catch {
            // reported below with an empty URL
        }
        refs.push({ raw, url, badUnquoted: unquoted && /\s/.test(raw) });
    }
    return refs;
}

async function settle(page) {
    for (const frame of page.frames()) {
        try {
            await frame.evaluate(() => document.fonts.ready.then(() => true));
        } catch {
            // a frame that went away or shows an error page
        }
    }
    // Two animation frames, so that what loaded last is painted.
    await page.evaluate(() => new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))));
}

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
    }

    // A context whose every http and https request is refused and recorded, with the file: URLs
    // that could not be read.
    async blockedContext() {
        const context = await this.browser.newContext({ viewport: VIEWPORT, deviceScaleFactor: 1 });
        context.setDefaultTimeout(STEP_TIMEOUT_MS);
        const record = { blocked: [], missingFiles: [] };
        await context.route(u => isWeb(u), route => {
            record.blocked.push(route.request().url());
            return route.abort('blockedbyclient');
        });
        context.on('requestfailed', r => {
            const line = `${r.url()} (${r.failure()?.errorText || 'failed'})`;
            if (r.url().startsWith('file:') && !record.missingFiles.includes(line))
                record.missingFiles.push(line);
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

    async checkPage(copy, entry) {
        const name = entry.file;
        const file = path.join(copy.root, entry.file);
        if (!isFile(file)) {
            this.report.fail(name, `the saved page ${file} does not exist`);
            return;
        }
        const { context, record } = await this.blockedContext();
        let copyShot = null;
        try {
            const page = await context.newPage();
            await page.goto(pathToFileURL(file).href, { waitUntil: 'load' });
            await settle(page);
            await this.checkDocument(copy, name, page, record);
            copyShot = await page.screenshot({ fullPage: true, animations: 'disabled', caret: 'hide' });
        } catch (e) {
            this.report.fail(name, `opening the saved page failed: ${e.message}`);
        } finally {
            await context.close();
        }
        if (copyShot)
            await this.compareWithLive(name, entry.live, copyShot);
    }

    async checkDocument(copy, name, page, record) {
        const r = this.report;
        const doc = await page.mainFrame().evaluate(describeDocument);
        let problems = r.failures;

        if (doc.readyState !== 'complete')
            r.fail(name, `the page did not finish loading (${doc.readyState})`);

        for (const img of doc.images) {
            let u;
            try {
                u = new URL(img.url);
            } catch {
                r.fail(name, `<img src="${img.src}"> has no usable URL`);
                continue;
            }
            if (u.protocol === 'file:') {
                if (!(img.complete && img.naturalWidth > 0))
                    r.fail(name, `<img src="${img.src}"> did not load from ${fileURLToPath(u)}`);
            } else if (isWeb(u)) {
                const saved = savedFileOf(copy, img.url);
                if (saved)
                    r.fail(name, `<img src="${img.src}"> points at the web although the copy holds ${saved}`);
                else
                    r.note(name, `image left on the web (not in the copy): ${img.url}`);
            }
        }

        const checkedImages = new Set();
        const imageUrls = [];
        const wantImage = (url, what) => {
            if (checkedImages.has(url))
                return;
            checkedImages.add(url);
            let u;
            try {
                u = new URL(url);
            } catch {
                r.fail(name, `${what} has no usable URL`);
                return;
            }
            if (u.protocol === 'file:') {
                imageUrls.push({ url, what });
            } else if (isWeb(u)) {
                const saved = savedFileOf(copy, url);
                if (saved)
                    r.fail(name, `${what} points at the web although the copy holds ${saved}`);
                else
                    r.note(name, `${what} left on the web (not in the copy)`);
            }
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
            const sheetFile = fileURLToPath(u);
            const text = new TextDecoder('utf-8').decode(fs.readFileSync(sheetFile));
            for (const ref of styleSheetImageRefs(text, sheet.url)) {
                const what = `url(${ref.raw}) of ${path.relative(copy.root, sheetFile)}`;
                if (ref.badUnquoted)
                    r.fail(name, `${what} holds a blank without quotes or escape, which a browser drops`);
                else if (ref.url)
                    wantImage(ref.url, what);
                else
                    r.fail(name, `${what} is not a usable URL`);
            }
        }
        for (const url of doc.styleImages)
            wantImage(url, `computed style image ${url}`);

        if (imageUrls.length) {
            const loaded = await page.evaluate(loadImages, imageUrls.map(i => i.url));
            imageUrls.forEach((img, k) => {
                if (!loaded[k])
                    r.fail(name, `${img.what} did not load from ${fileURLToPath(img.url)}`);
            });
        }

        const frames = page.mainFrame().childFrames();
        if (frames.length !== doc.frameElements)
            r.fail(name, `${doc.frameElements} frame elements but ${frames.length} frames`);
        for (const frame of frames) {
            const url = frame.url();
            let element = 'a frame';
            try {
                const handle = await frame.frameElement();
                element = await handle.evaluate(e => `<${e.tagName.toLowerCase()} src="${e.getAttribute('src')}">`);
            } catch {
                // the frame went away; named by its URL alone
            }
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

        for (const url of record.blocked) {
            const saved = savedFileOf(copy, url);
            if (saved)
                r.fail(name, `asked the web for ${url} although the copy holds ${saved}`);
            else
                r.note(name, `blocked a request for ${url} (not in the copy)`);
        }
        for (const missing of record.missingFiles)
            r.fail(name, `a local file that the page needs is missing: ${missing}`);

        if (r.failures === problems)
            r.ok(name, `${doc.images.length} images, ${doc.sheets.length} style sheets, `
                + `${imageUrls.length} style images, ${frames.length} frames shown from disk`);
    }

    async compareWithLive(name, liveUrl, copyShot) {
        const r = this.report;
        const { context, refused } = await this.liveContext();
        let liveShot = null;
        try {
            const page = await context.newPage();
            const response = await page.goto(liveUrl, { waitUntil: 'load' });
            if (!response || !response.ok())
                throw new Error(`the live page answered ${response ? response.status() : 'nothing'}`);
            for (const frame of page.frames())
                await frame.evaluate(removeMirroredBlocks);
            await settle(page);
            liveShot = await page.screenshot({ fullPage: true, animations: 'disabled', caret: 'hide' });
        } catch (e) {
            r.fail(name, `opening the live page ${liveUrl} failed: ${e.message}`);
        } finally {
            await context.close();
        }
        for (const url of refused)
            r.note(name, `the live page asked for ${url} off this machine; refused`);
        if (!liveShot)
            return;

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
        r.fail(name, `differs from the live page ${liveUrl}: ${summary}; see ${base}.{copy,live,diff}.png`);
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
            if (copy.start)
                await checker.checkJumpDownload(copy);
            if (copy.original)
                await checker.checkJumpOriginal(copy);
        }
    } finally {
        await browser.close();
    }
    const pages = options.copies.reduce((n, c) => n + c.pages.length, 0);
    console.log(`browser check: ${pages} pages, ${report.failures} failing checks`);
    process.exit(report.failures ? 1 : 0);
}

main().catch(e => {
    console.error(`check_copy: ${e.stack || e}`);
    process.exit(2);
});
