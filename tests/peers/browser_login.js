#!/usr/bin/env node
// Drives headless Chromium through an OpenID login: opens the URL it is given,
// fills in the development login and consent pages of the test provider, and
// ends when the browser has arrived at the callback (the URL that starts with
// CALLBACK_URL). The callback's answer ({"status", "text", "url"}) is written
// as JSON to RESULT_FILE. Only loopback hosts are ever contacted. Signs in as
// LOGIN_NAME (default "alice").
//
// DEVICE_FLOW=1: the URL is a device verification page; the driver confirms
// the code (DEVICE_DENY=1: aborts it instead) and ends on the provider's
// closing page, whose text goes to RESULT_FILE.
'use strict';

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { chromium } = require('playwright-core');

const LOOPBACK = new Set(['127.0.0.1', 'localhost', '[::1]']);

async function main() {
  const [url] = process.argv.slice(2);
  const callback = process.env.CALLBACK_URL;
  const resultFile = process.env.RESULT_FILE;
  const device = process.env.DEVICE_FLOW === '1';
  if (!url || (!callback && !device) || !resultFile) throw new Error('usage: CALLBACK_URL=... RESULT_FILE=... browser_login.js URL');

  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync',
      // Nothing but the loopback names resolves.
      '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1, EXCLUDE localhost',
      // TRUSTED_SPKI: base64 SHA-256 hashes of the public keys of test servers
      // whose certificates come from a test CA.
      ...(process.env.TRUSTED_SPKI ? [`--ignore-certificate-errors-spki-list=${process.env.TRUSTED_SPKI}`] : []),
    ],
  });
  try {
    await context.route('**/*', (route) => {
      const { hostname } = new URL(route.request().url());
      return LOOPBACK.has(hostname) || hostname === '::1' ? route.continue() : route.abort();
    });
    const page = context.pages()[0] || (await context.newPage());
    let answer = null;
    page.on('response', async (response) => {
      if (!device && response.url().startsWith(callback) && response.request().isNavigationRequest()) {
        answer = { status: response.status(), url: response.url() };
      }
    });

    await page.goto(url);
    for (let step = 0; step < 10 && !answer; ++step) {
      await page.waitForLoadState('load');
      if (answer) break;
      if (device) {
        const title = await page.title();
        if (title === 'Sign-in Success' || (await page.locator('button').count()) === 0) {
          answer = { status: 200, url: page.url() };
          break;
        }
        if (process.env.DEVICE_DENY === '1' && (await page.locator('button[name="abort"]').count())) {
          await Promise.all([page.waitForNavigation(), page.click('button[name="abort"]')]);
          answer = { status: 200, url: page.url() };
          break;
        }
      }
      if (await page.locator('input[name="login"]').count()) {
        await page.fill('input[name="login"]', process.env.LOGIN_NAME || 'alice');
        await page.fill('input[name="password"]', 'any-password');
        await Promise.all([page.waitForNavigation(), page.click('button[type="submit"]')]);
      } else if (await page.locator('button[type="submit"]').count()) {
        await Promise.all([page.waitForNavigation(), page.click('button[type="submit"]')]);
      } else {
        break;
      }
    }
    if (!answer) throw new Error(`never reached the callback; last page ${page.url()}`);
    await page.waitForLoadState('load');
    answer.text = await page.evaluate(() => document.body.innerText);
    fs.writeFileSync(resultFile, JSON.stringify(answer));
  } finally {
    await context.close();
    fs.rmSync(profile, { recursive: true, force: true });
  }
}

main().catch((err) => {
  process.stderr.write(`browser_login: ${err.stack || err}\n`);
  process.exit(1);
});
