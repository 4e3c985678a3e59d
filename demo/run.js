#!/usr/bin/env node
// `make demo`: the main job of kubectl-orvane, end to end, on this machine
// alone. Starts a local OpenID provider (tests/peers/oidc_provider.js) and an
// HTTPS stand-in for a cluster's API server (demo/apiserver.js) on loopback,
// writes a login configuration for them, runs `kubectl orvane login` (the
// browser sign-in), then a kubectl request through the exec entry the login
// wrote, and shows the user name the API server accepted.
//
// Everything lives in a fresh temporary directory (login configuration,
// kubeconfig, TLS certificate); the user's own kubeconfig is never read or
// written. On every way out (success, failure, Ctrl-C) it stops what it
// started and removes that directory.
//
// Environment:
//   ORVANE_DEMO_BIN_DIR    directory holding kubectl-orvane (default build/release)
//   ORVANE_DEMO_HEADLESS   "1": sign in with headless Chromium even on a desktop
//   ORVANE_DEMO_KUBECTL    the kubectl to run (default: the one on PATH, else the
//                          upstream kubectl that scripts/install-deps unpacks)
'use strict';

const { spawn, execFileSync } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const https = require('node:https');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');

const REPO = path.resolve(__dirname, '..');
const PEERS = path.join(REPO, 'tests', 'peers');
const BIN_DIR = path.resolve(process.env.ORVANE_DEMO_BIN_DIR || path.join(REPO, 'build', 'release'));
const UPSTREAM_KUBECTL = path.join(REPO, 'build', 'peers', 'kubectl', 'kubectl');
const CLUSTER = 'demo';
const CLIENT_ID = 'kubectl';
const DEMO_USER = 'demo';

// Every helper process of the headless path carries this variable, so that
// the clean-up also finds the ones that left our process groups (Chromium).
const RUN_MARK_NAME = 'ORVANE_DEMO_RUN';
const RUN_MARK_VALUE = crypto.randomUUID();

const CLEANED_UP = 'Cleaned up: every process the demo started has stopped, its files are removed';

class DemoError extends Error {}

const state = { dir: null, children: new Set(), cleanup: null, interrupted: false };

// Progress lines; silent once interrupted, when only the clean-up speaks.
const say = (line) => state.interrupted || process.stdout.write(`==> ${line}\n`);
const detail = (line) => state.interrupted || process.stdout.write(`    ${line}\n`);

// --- processes --------------------------------------------------------------

function isRunning(pid) {
  try {
    // A zombie has exited: it only waits for its parent.
    return !/^\S+ \(.*\) Z/s.test(fs.readFileSync(`/proc/${pid}/stat`, 'latin1'));
  } catch {
    return false;
  }
}

function waitUntil(condition, milliseconds) {
  return new Promise((resolve) => {
    const deadline = Date.now() + milliseconds;
    const poll = () => {
      if (condition() || Date.now() >= deadline) resolve(condition());
      else setTimeout(poll, 50);
    };
    poll();
  });
}

// Starts a process in a process group of its own and tracks it until it has
// exited. `group` false: only the process itself is ever signalled (the
// desktop login, whose opener may start the user's own browser).
function start(name, command, args, { env, input = false, group = true }) {
  if (state.interrupted) throw new DemoError('interrupted');
  const child = spawn(command, args, { env, detached: true, stdio: [input ? 'pipe' : 'ignore', 'pipe', 'pipe'] });
  const entry = { name, child, group, exited: false, status: null };
  entry.exit = new Promise((resolve, reject) => {
    child.on('error', (err) => {
      entry.exited = true;
      reject(new DemoError(`could not start ${name}: ${err.message}`));
    });
    child.on('exit', (code, signal) => {
      entry.exited = true;
      entry.status = signal ? `signal ${signal}` : `exit status ${code}`;
      resolve({ code, signal });
    });
  });
  entry.exit.catch(() => {});
  entry.closed = new Promise((resolve) => child.on('close', resolve));
  if (child.stdin) child.stdin.on('error', () => {});
  state.children.add(entry);
  return entry;
}

// Signals a tracked process that has not exited (so its id, and the id of
// its group, are still its own).
function signal(entry, name) {
  if (!entry.exited) kill(entry.group ? -entry.child.pid : entry.child.pid, name);
}

function kill(pid, name) {
  try {
    process.kill(pid, name);
  } catch {
    // already gone
  }
}

function lines(stream, onLine) {
  if (stream) readline.createInterface({ input: stream, crlfDelay: Infinity }).on('line', onLine);
}

// The pids of the processes that carry this run's mark.
function markedProcesses() {
  const mark = `${RUN_MARK_NAME}=${RUN_MARK_VALUE}`;
  const pids = [];
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name) || Number(name) === process.pid) continue;
    try {
      if (fs.readFileSync(`/proc/${name}/environ`, 'latin1').split('\0').includes(mark)) pids.push(Number(name));
    } catch {
      // gone, or not ours
    }
  }
  return pids.filter(isRunning);
}

async function stopEverything() {
  const running = () => [...state.children].filter((entry) => !entry.exited);
  // The peers end by themselves when their standard input closes.
  for (const entry of running()) if (entry.child.stdin) entry.child.stdin.end();
  await waitUntil(() => running().length === 0, 3000);
  for (const entry of running()) signal(entry, 'SIGTERM');
  if (!(await waitUntil(() => running().length === 0, 3000))) {
    for (const entry of running()) signal(entry, 'SIGKILL');
    await waitUntil(() => running().length === 0, 2000);
  }
  // Whatever left the process groups (Chromium runs in a session of its own).
  let leftovers = markedProcesses();
  for (const pid of leftovers) kill(pid, 'SIGTERM');
  if (leftovers.length && !(await waitUntil(() => markedProcesses().length === 0, 3000))) {
    for (const pid of markedProcesses()) kill(pid, 'SIGKILL');
    await waitUntil(() => markedProcesses().length === 0, 2000);
  }
  leftovers = [...running().map((entry) => entry.child.pid), ...markedProcesses()];
  if (leftovers.length) process.stderr.write(`==> Warning: processes ${leftovers.join(', ')} are still running\n`);
}

function cleanUp() {
  state.cleanup ??= (async () => {
    await stopEverything();
    if (state.dir) fs.rmSync(state.dir, { recursive: true, force: true });
  })();
  return state.cleanup;
}

// Runs a command to its end; its output lines are shown indented as they come.
async function run(name, command, args, { env, seconds, group = true, show = true }) {
  const entry = start(name, command, args, { env, group });
  const output = [];
  const collect = (line) => {
    output.push(line);
    if (show) detail(line);
  };
  lines(entry.child.stdout, collect);
  lines(entry.child.stderr, collect);
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => {
      signal(entry, 'SIGTERM');
      reject(new DemoError(`${name} did not finish within ${seconds} seconds`));
    }, seconds * 1000);
  });
  try {
    const { code, signal: killedBy } = await Promise.race([entry.exit, timeout]);
    // Let the last lines arrive, but do not wait for programs that inherited
    // the output (a browser the opener started).
    await Promise.race([entry.closed, new Promise((resolve) => setTimeout(resolve, 1000))]);
    if (code !== 0) throw new DemoError(`${name} failed (${killedBy ? `signal ${killedBy}` : `exit status ${code}`})`);
    return output;
  } finally {
    clearTimeout(timer);
  }
}

// Starts a peer that prints one ready line (its URL) on standard output and
// runs until its standard input closes. Its log lines go to `onLog` and the
// last ones are kept for the failure report.
async function startPeer(name, script, env, onLog = () => {}) {
  const entry = start(name, process.execPath, [script], { env, input: true });
  const log = [];
  lines(entry.child.stderr, (line) => {
    log.push(line);
    if (log.length > 15) log.shift();
    onLog(line);
  });
  const ready = new Promise((resolve) => {
    const reader = readline.createInterface({ input: entry.child.stdout });
    reader.once('line', (line) => {
      reader.close();
      resolve(line.trim());
    });
  });
  const ended = entry.exit.then(() => {
    throw new DemoError(`${name} did not start (${entry.status})`);
  });
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new DemoError(`${name} did not start within 60 seconds`)), 60000);
  });
  try {
    return await Promise.race([ready, ended, timeout]);
  } catch (err) {
    // Let its last words arrive.
    await Promise.race([entry.exit, new Promise((resolve) => setTimeout(resolve, 500))]);
    err.log = log;
    throw err;
  } finally {
    clearTimeout(timer);
  }
}

// --- set-up -----------------------------------------------------------------

// The path of `program` on PATH, or null.
function onPath(program) {
  for (const dir of (process.env.PATH || '').split(':')) {
    const candidate = path.resolve(dir || '.', program);
    try {
      fs.accessSync(candidate, fs.constants.X_OK);
      return candidate;
    } catch {
      // not in this directory
    }
  }
  return null;
}

function requireFile(file, message) {
  if (!fs.existsSync(file)) throw new DemoError(message);
}

function freeLoopbackPort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// A throw-away self-signed certificate for 127.0.0.1; kubectl trusts it
// through the cluster entry's CA data.
function makeCertificate(dir) {
  const cert = path.join(dir, 'apiserver.crt');
  const key = path.join(dir, 'apiserver.key');
  try {
    execFileSync(
      'openssl',
      ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes', '-days', '1',
        '-subj', '/CN=orvane demo API server', '-addext', 'subjectAltName=IP:127.0.0.1',
        '-keyout', key, '-out', cert],
      { stdio: ['ignore', 'ignore', 'pipe'] },
    );
  } catch (err) {
    throw new DemoError(`could not make the API server's certificate with openssl: ${err.stderr || err.message}`);
  }
  return { cert, key };
}

// The login configuration: one ClientConfig for the cluster "demo" with one
// OIDC method at the local provider.
function writeLoginConfig(file, { server, caPem, issuer, clientSecret, redirectURI }) {
  const q = JSON.stringify;
  const text = [
    'apiVersion: authentication.vexa.io/v2alpha1',
    'kind: ClientConfig',
    'metadata:',
    `  name: ${CLUSTER}`,
    'spec:',
    `  name: ${CLUSTER}`,
    `  server: ${q(server)}`,
    `  certificateAuthorityData: ${Buffer.from(caPem).toString('base64')}`,
    '  preferredAuthentication: demo-oidc',
    '  authentication:',
    '  - name: demo-oidc',
    '    oidc:',
    `      clientID: ${CLIENT_ID}`,
    `      clientSecret: ${q(clientSecret)}`,
    `      issuerURI: ${q(issuer)}`,
    `      kubectlRedirectURI: ${q(redirectURI)}`,
    '      scopes: email,profile',
    '      enableAccessToken: true',
    '',
  ].join('\n');
  fs.writeFileSync(file, text, { mode: 0o600 });
}

// Sends GET /version with an ID token signed by a key of our own, naming the
// provider as issuer; returns the answer's status.
function requestWithForgedToken(server, ca, issuer) {
  const { privateKey } = crypto.generateKeyPairSync('rsa', { modulusLength: 2048 });
  const segment = (value) => Buffer.from(JSON.stringify(value)).toString('base64url');
  const now = Math.floor(Date.now() / 1000);
  const claims = { iss: issuer, aud: CLIENT_ID, sub: 'mallory', exp: now + 600 };
  const signed = `${segment({ alg: 'RS256' })}.${segment(claims)}`;
  const token = `${signed}.${crypto.sign('sha256', Buffer.from(signed), privateKey).toString('base64url')}`;
  return new Promise((resolve, reject) => {
    const options = { ca, headers: { Authorization: `Bearer ${token}` } };
    const request = https.get(`${server}/version`, options, (response) => {
      response.resume();
      response.on('end', () => resolve(response.statusCode));
    });
    request.on('error', (err) => reject(new DemoError(`could not reach the API server: ${err.message}`)));
  });
}

// --- the demo ---------------------------------------------------------------

async function main() {
  const program = path.join(BIN_DIR, 'kubectl-orvane');
  try {
    fs.accessSync(program, fs.constants.X_OK);
  } catch {
    throw new DemoError(`no kubectl-orvane in ${BIN_DIR}: run "make build" first, or set ORVANE_DEMO_BIN_DIR`);
  }
  // The machine's kubectl when there is one, else the upstream one of the test peers.
  const kubectl = process.env.ORVANE_DEMO_KUBECTL
    ? path.resolve(process.env.ORVANE_DEMO_KUBECTL)
    : onPath('kubectl') || UPSTREAM_KUBECTL;
  try {
    fs.accessSync(kubectl, fs.constants.X_OK);
  } catch {
    throw new DemoError(`no kubectl at ${kubectl}: install kubectl (1.27 or later), or run scripts/install-deps`);
  }
  if (!onPath('openssl')) throw new DemoError('openssl is not installed: run scripts/install-deps');
  const missing = 'is missing: run scripts/install-deps';
  requireFile(path.join(PEERS, 'node_modules', 'oidc-provider'), `the OpenID provider ${missing}`);

  const desktop =
    process.env.ORVANE_DEMO_HEADLESS !== '1' &&
    Boolean(process.env.DISPLAY || process.env.WAYLAND_DISPLAY) &&
    onPath('xdg-open');
  if (!desktop) {
    requireFile(path.join(PEERS, 'node_modules', 'playwright-core'), `playwright-core ${missing}`);
    requireFile('/usr/bin/chromium', `Chromium ${missing}`);
  }

  state.dir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-demo-'));
  const dir = state.dir;
  const file = (name) => path.join(dir, name);
  say(`Working in ${dir} (removed at the end; your own kubeconfig is not touched)`);
  say(`Using kubectl ${kubectl}`);

  const mark = { [RUN_MARK_NAME]: RUN_MARK_VALUE };
  const clientSecret = crypto.randomBytes(24).toString('base64url');
  const redirectURI = `http://127.0.0.1:${await freeLoopbackPort()}/callback`;

  const issuer = await startPeer(
    'the OpenID provider',
    path.join(PEERS, 'oidc_provider.js'),
    { ...process.env, ...mark, REDIRECT_URIS: redirectURI, CLIENT_SECRET: clientSecret },
  );
  say(`Started a local OpenID provider at ${issuer}`);

  const tls = makeCertificate(dir);
  const apiLog = [];
  const server = await startPeer(
    'the API server stand-in',
    path.join(__dirname, 'apiserver.js'),
    { ...process.env, ...mark, ISSUER: issuer, CLIENT_ID: CLIENT_ID, TLS_CERT_FILE: tls.cert, TLS_KEY_FILE: tls.key },
    (line) => {
      apiLog.push(line);
      detail(`API server: ${line}`);
    },
  );
  say(`Started a local HTTPS API server at ${server} (it accepts only tokens signed by that provider)`);

  const loginConfig = file('login-config.yaml');
  const kubeconfig = file('kubeconfig');
  writeLoginConfig(loginConfig, { server, caPem: fs.readFileSync(tls.cert), issuer, clientSecret, redirectURI });
  say(`Wrote the login configuration ${loginConfig} (cluster "${CLUSTER}")`);

  const pathDirs = [BIN_DIR];
  let env = { ...process.env, KUBECONFIG: kubeconfig };
  if (desktop) {
    say('Signing in in your browser: sign in as any name, e.g. demo, with any password');
    detail(`If no browser window opens, visit ${redirectURI.replace(/\/callback$/, '/login')}`);
  } else {
    // tests/peers/xdg-open hands the login page to the headless browser driver.
    pathDirs.push(PEERS);
    env = {
      ...env,
      ...mark,
      HOME: dir,
      TMPDIR: dir,
      CALLBACK_URL: redirectURI,
      RESULT_FILE: file('browser.json'),
      LOGIN_NAME: DEMO_USER,
    };
    say(`No desktop browser found: signing in with headless Chromium as user ${DEMO_USER}`);
  }
  env.PATH = [...pathDirs, process.env.PATH || '/usr/bin:/bin'].join(':');

  const loginArgs = ['orvane', 'login', '--cluster', CLUSTER, '--login-config', loginConfig, '--kubeconfig', kubeconfig];
  say(`Running: kubectl ${loginArgs.join(' ')}`);
  await run('the login', kubectl, loginArgs, { env, seconds: desktop ? 600 : 180, group: !desktop });
  say(`Signed in: the login wrote the user, cluster and context entries into ${kubeconfig}`);
  const command = fs.readFileSync(kubeconfig, 'utf8').match(/^\s*command:\s*(\S+)/m);
  if (!command) throw new DemoError('the login wrote no exec entry into the kubeconfig');
  detail(`kubectl gets its token from: ${command[1].replace(/^"|"$/g, '')} token --type=oidc ...`);

  // kubectl runs the exec entry (kubectl-orvane token) for the bearer token.
  // HOME points into the temporary directory so that kubectl keeps no cache
  // in the user's home.
  const kubectlEnv = { ...process.env, ...mark, KUBECONFIG: kubeconfig, HOME: dir, PATH: env.PATH };
  say(`Running: kubectl auth whoami --kubeconfig ${kubeconfig}`);
  const whoami = await run('kubectl auth whoami', kubectl, ['auth', 'whoami', '--kubeconfig', kubeconfig], {
    env: kubectlEnv,
    seconds: 120,
  });
  const user = whoami.join('\n').match(/^Username\s+(\S+)/m);
  if (!user) throw new DemoError('kubectl auth whoami did not name a user');

  say(`Running: kubectl get --raw /version --kubeconfig ${kubeconfig}`);
  const version = await run('kubectl get --raw', kubectl, ['get', '--raw', '/version', '--kubeconfig', kubeconfig], {
    env: kubectlEnv,
    seconds: 120,
    show: false,
  });
  try {
    detail(`server version ${JSON.parse(version.join('\n')).gitVersion}`);
  } catch {
    throw new DemoError(`kubectl get --raw /version answered ${version.join(' ')}`);
  }

  say('Checking that the API server refuses a token the provider did not sign');
  const refused = await requestWithForgedToken(server, fs.readFileSync(tls.cert), issuer);
  if (refused !== 401) throw new DemoError(`the API server answered ${refused} to a forged token, want 401`);
  // Its log line first, then the verdict.
  await waitUntil(() => apiLog.some((line) => line.startsWith('refused')), 2000);
  detail('refused with 401 Unauthorized');
  say(`Done: the API server accepted the token of ${user[1]} from the login`);
}

async function finish(status) {
  await cleanUp();
  if (!state.interrupted && state.dir) say(CLEANED_UP);
  process.exit(status);
}

for (const [name, status] of [['SIGINT', 130], ['SIGTERM', 143], ['SIGHUP', 129]]) {
  process.on(name, () => {
    if (state.interrupted) return;
    state.interrupted = true;
    process.stderr.write(`\n==> Interrupted (${name}): stopping everything the demo started\n`);
    cleanUp().then(() => {
      process.stderr.write(`==> ${CLEANED_UP}\n`);
      process.exit(status);
    });
  });
}

main().then(
  () => finish(0),
  (err) => {
    if (state.interrupted) return;
    process.stderr.write(`==> Demo failed: ${err instanceof DemoError ? err.message : err.stack}\n`);
    for (const line of err.log || []) process.stderr.write(`    ${line}\n`);
    finish(1);
  },
);
