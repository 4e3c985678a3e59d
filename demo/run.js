#!/usr/bin/env node
// `make demo`: the main job of kubectl-orvane, end to end, on this machine
// alone. Starts a local OpenID provider (tests/peers/oidc_provider.js) and an
// HTTPS stand-in for a cluster's API server (demo/apiserver.js) on loopback,
// writes a login configuration for them, runs `kubectl orvane login` (the
// browser sign-in), then a kubectl request through the exec entry the login
// wrote, and shows the user name the API server accepted.
//
// `node demo/run.js central` (`make demo-central`) is the centralized login
// instead: the stand-in identity service (tests/peers/identity_service.js)
// with a CA of its own, `kubectl orvane login --server HOST:PORT
// --login-config-cert CA`, then kubectl with the entries that login wrote
// against an API server stand-in that accepts only that service's tokens.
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

// The base64 SHA-256 of a certificate's public key, for a browser told to
// trust that key.
function publicKeyHash(certFile) {
  const der = new crypto.X509Certificate(fs.readFileSync(certFile)).publicKey.export({ type: 'spki', format: 'der' });
  return crypto.createHash('sha256').update(der).digest('base64');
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

function openssl(what, args) {
  try {
    execFileSync('openssl', args, { stdio: ['ignore', 'ignore', 'pipe'] });
  } catch (err) {
    throw new DemoError(`could not make ${what} with openssl: ${err.stderr || err.message}`);
  }
}

const EC_KEY = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes', '-days', '1'];

// A throw-away CA in `dir`; `issue(name, subject)` makes a certificate for
// 127.0.0.1 that it signed. kubectl trusts them through the cluster entry's
// CA data.
function makeAuthority(dir) {
  const ca = { cert: path.join(dir, 'ca.crt'), key: path.join(dir, 'ca.key') };
  openssl('the demo CA', ['req', '-x509', ...EC_KEY, '-subj', '/CN=orvane demo CA',
    '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign',
    '-keyout', ca.key, '-out', ca.cert]);
  ca.issue = (name, subject) => {
    const issued = { cert: path.join(dir, `${name}.crt`), key: path.join(dir, `${name}.key`) };
    openssl(`the certificate of ${subject}`, ['req', '-x509', ...EC_KEY, '-CA', ca.cert, '-CAkey', ca.key,
      '-subj', `/CN=orvane demo ${subject}`, '-addext', 'subjectAltName=IP:127.0.0.1',
      '-addext', 'basicConstraints=critical,CA:FALSE', '-keyout', issued.key, '-out', issued.cert]);
    return issued;
  };
  return ca;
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

// An ID token signed by a key of our own, naming the provider as issuer.
function forgedIDToken(issuer) {
  const { privateKey } = crypto.generateKeyPairSync('rsa', { modulusLength: 2048 });
  const segment = (value) => Buffer.from(JSON.stringify(value)).toString('base64url');
  const now = Math.floor(Date.now() / 1000);
  const claims = { iss: issuer, aud: CLIENT_ID, sub: 'mallory', exp: now + 600 };
  const signed = `${segment({ alg: 'RS256' })}.${segment(claims)}`;
  return `${signed}.${crypto.sign('sha256', Buffer.from(signed), privateKey).toString('base64url')}`;
}

// Sends GET /version with `token`; returns the answer's status.
function requestWithToken(server, ca, token) {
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

// What both scenes need: the programs, the temporary directory and the way
// the browser step runs.
function prepare() {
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
  requireFile(path.join(PEERS, 'node_modules', 'aws4'), `the identity service's aws4 package ${missing}`);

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
  say(`Working in ${dir} (removed at the end; your own kubeconfig is not touched)`);
  say(`Using kubectl ${kubectl}`);
  return {
    kubectl,
    desktop,
    dir,
    file: (name) => path.join(dir, name),
    mark: { [RUN_MARK_NAME]: RUN_MARK_VALUE },
    kubeconfig: path.join(dir, 'kubeconfig'),
  };
}

// The environment of the login. Without a desktop, tests/peers/xdg-open hands
// the login page to the headless browser driver; `browser` adds to what that
// driver is told.
function loginEnvironment(demo, browser) {
  const pathDirs = [BIN_DIR];
  let env = { ...process.env, KUBECONFIG: demo.kubeconfig };
  if (!demo.desktop) {
    pathDirs.push(PEERS);
    env = { ...env, ...demo.mark, HOME: demo.dir, TMPDIR: demo.dir, RESULT_FILE: demo.file('browser.json'), ...browser };
  }
  env.PATH = [...pathDirs, process.env.PATH || '/usr/bin:/bin'].join(':');
  return env;
}

async function login(demo, env, args) {
  const loginArgs = ['orvane', 'login', ...args, '--kubeconfig', demo.kubeconfig];
  say(`Running: kubectl ${loginArgs.join(' ')}`);
  const output = await run('the login', demo.kubectl, loginArgs, {
    env,
    seconds: demo.desktop ? 600 : 180,
    group: !demo.desktop,
  });
  say(`Signed in: the login wrote the user, cluster and context entries into ${demo.kubeconfig}`);
  return output;
}

// kubectl auth whoami and kubectl get --raw /version through the kubeconfig
// the login wrote (`extra`: flags for both); returns the user name kubectl
// showed. HOME points into the temporary directory so that kubectl keeps no
// cache in the user's home.
async function kubectlRequests(demo, env, extra = []) {
  const kubectlEnv = { ...process.env, ...demo.mark, KUBECONFIG: demo.kubeconfig, HOME: demo.dir, PATH: env.PATH };
  const flags = ['--kubeconfig', demo.kubeconfig, ...extra];
  say(`Running: kubectl auth whoami ${flags.join(' ')}`);
  const whoami = await run('kubectl auth whoami', demo.kubectl, ['auth', 'whoami', ...flags], {
    env: kubectlEnv,
    seconds: 120,
  });
  const user = whoami.join('\n').match(/^Username\s+(\S+)/m);
  if (!user) throw new DemoError('kubectl auth whoami did not name a user');

  say(`Running: kubectl get --raw /version ${flags.join(' ')}`);
  const version = await run('kubectl get --raw', demo.kubectl, ['get', '--raw', '/version', ...flags], {
    env: kubectlEnv,
    seconds: 120,
    show: false,
  });
  try {
    detail(`server version ${JSON.parse(version.join('\n')).gitVersion}`);
  } catch {
    throw new DemoError(`kubectl get --raw /version answered ${version.join(' ')}`);
  }
  return user[1];
}

// Starts the API server stand-in with `settings` (its environment); its log
// lines are shown and kept in `log`.
async function startAPIServer(demo, certificate, settings, log) {
  return startPeer(
    'the API server stand-in',
    path.join(__dirname, 'apiserver.js'),
    { ...process.env, ...demo.mark, ...settings, TLS_CERT_FILE: certificate.cert, TLS_KEY_FILE: certificate.key },
    (line) => {
      log.push(line);
      detail(`API server: ${line}`);
    },
  );
}

// The API server must answer `token` with 401.
async function expectRefused(server, ca, token, log) {
  const refused = await requestWithToken(server, fs.readFileSync(ca.cert), token);
  if (refused !== 401) throw new DemoError(`the API server answered ${refused} to a forged token, want 401`);
  // Its log line first, then the verdict.
  await waitUntil(() => log.some((line) => line.startsWith('refused')), 2000);
  detail('refused with 401 Unauthorized');
}

// The OpenID login: a local provider, a login configuration naming it, the
// browser sign-in, and kubectl through the exec entry.
async function oidcScene(demo) {
  const clientSecret = crypto.randomBytes(24).toString('base64url');
  const redirectURI = `http://127.0.0.1:${await freeLoopbackPort()}/callback`;

  const issuer = await startPeer(
    'the OpenID provider',
    path.join(PEERS, 'oidc_provider.js'),
    { ...process.env, ...demo.mark, REDIRECT_URIS: redirectURI, CLIENT_SECRET: clientSecret },
  );
  say(`Started a local OpenID provider at ${issuer}`);

  const ca = makeAuthority(demo.dir);
  const apiLog = [];
  const server = await startAPIServer(demo, ca.issue('apiserver', 'API server'), { ISSUER: issuer, CLIENT_ID }, apiLog);
  say(`Started a local HTTPS API server at ${server} (it accepts only tokens signed by that provider)`);

  const loginConfig = demo.file('login-config.yaml');
  writeLoginConfig(loginConfig, { server, caPem: fs.readFileSync(ca.cert), issuer, clientSecret, redirectURI });
  say(`Wrote the login configuration ${loginConfig} (cluster "${CLUSTER}")`);

  const env = loginEnvironment(demo, { CALLBACK_URL: redirectURI, LOGIN_NAME: DEMO_USER });
  if (demo.desktop) {
    say('Signing in in your browser: sign in as any name, e.g. demo, with any password');
    detail(`If no browser window opens, visit ${redirectURI.replace(/\/callback$/, '/login')}`);
  } else {
    say(`No desktop browser found: signing in with headless Chromium as user ${DEMO_USER}`);
  }
  await login(demo, env, ['--cluster', CLUSTER, '--login-config', loginConfig]);
  const command = fs.readFileSync(demo.kubeconfig, 'utf8').match(/^\s*command:\s*(\S+)/m);
  if (!command) throw new DemoError('the login wrote no exec entry into the kubeconfig');
  detail(`kubectl gets its token from: ${command[1].replace(/^"|"$/g, '')} token --type=oidc ...`);

  // kubectl runs the exec entry (kubectl-orvane token) for the bearer token.
  const user = await kubectlRequests(demo, env);

  say('Checking that the API server refuses a token the provider did not sign');
  await expectRefused(server, ca, forgedIDToken(issuer), apiLog);
  say(`Done: the API server accepted the token of ${user} from the login`);
}

// The centralized login: the identity service with a CA of its own, a login
// with --server and that CA, and kubectl with the token entry it wrote.
async function centralScene(demo) {
  const ca = makeAuthority(demo.dir);
  const serviceCertificate = ca.issue('identity-service', 'identity service');
  const service = await startPeer('the identity service', path.join(PEERS, 'identity_service.js'), {
    ...process.env,
    ...demo.mark,
    CERT_FILE: serviceCertificate.cert,
    KEY_FILE: serviceCertificate.key,
    CLUSTER_NAME: CLUSTER,
  });
  say(`Started a local identity service at ${service} with the demo's CA ${ca.cert}`);

  const apiLog = [];
  const server = await startAPIServer(
    demo,
    ca.issue('apiserver', 'API server'),
    { IDENTITY_SERVICE: service, IDENTITY_CA_FILE: ca.cert, CLUSTER_NAME: CLUSTER },
    apiLog,
  );
  say(`Started a local HTTPS API server at ${server} (it accepts only tokens that service issued for "${CLUSTER}")`);

  // The callback server's port is the program's choice: any loopback http
  // URL is the callback (the service itself is https).
  const env = loginEnvironment(demo, {
    CALLBACK_URL: 'http://127.0.0.1:',
    TRUSTED_SPKI: publicKeyHash(serviceCertificate.cert),
  });
  if (demo.desktop) {
    say(`Signing in in your browser: it warns about the demo CA's certificate of ${service}; accept it there`);
  } else {
    say('No desktop browser found: signing in with headless Chromium, which trusts that service\'s key');
  }
  const address = service.replace(/^https:\/\//, '');
  await login(demo, env, ['--server', address, '--login-config-cert', ca.cert]);
  const kubeconfig = fs.readFileSync(demo.kubeconfig, 'utf8');
  const written = kubeconfig.match(/^\s*server:\s*"?([^"\s]+)/m);
  if (!written) throw new DemoError('the login wrote no cluster entry into the kubeconfig');
  if (!/^\s*token:\s*\S/m.test(kubeconfig)) throw new DemoError('the login wrote no token into the kubeconfig');
  detail(`the cluster entry "${CLUSTER}" names the API server ${written[1]} (port 443 of the service's host)`);

  // The written API server is port 443, which the demo cannot listen on:
  // kubectl's --server points the same entries (token and CA) at the
  // stand-in.
  say(`The stand-in listens on ${server}, so kubectl is told --server ${server}`);
  const user = await kubectlRequests(demo, env, ['--server', server]);

  say('Checking that the API server refuses a token the service did not issue');
  await expectRefused(server, ca, `access-${crypto.randomBytes(18).toString('base64url')}`, apiLog);
  say(`Done: the API server accepted the token of ${user} from the login`);
}

const SCENES = { oidc: oidcScene, central: centralScene };

async function main() {
  const name = process.argv[2] || 'oidc';
  const scene = SCENES[name];
  if (!scene) throw new DemoError(`no scene ${name}: the scenes are ${Object.keys(SCENES).join(', ')}`);
  await scene(prepare());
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
