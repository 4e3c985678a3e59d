#!/usr/bin/env node
// A stand-in for the cluster's identity service: HTTPS on 127.0.0.1 and a port
// chosen by the system, with the certificate and key read from files. Prints
// its base URL ("https://127.0.0.1:PORT") on one line when it is ready and
// runs until its standard input closes.
//
// It checks what a real service checks, so that a wrong request fails: form
// and JSON bodies, grant and token types, PKCE (S256), one use per code,
// bearer tokens, the audience of admin tokens, and the signature of AWS tokens
// (with the aws4 package, from the same credentials).
//
// The endpoints answer under any path prefix (a login URI may have a path);
// the request log keeps the full path.
//
// Environment:
//   CERT_FILE, KEY_FILE     the server's certificate and key (PEM)
//   CLUSTER_NAME            the cluster of "/.well-known/configuration" (default "prod")
//   CLUSTER_SERVER          its API server (default "https://127.0.0.1:6443")
//   CLUSTER_CA              its CA, base64 PEM (default "")
//   SA_TOKEN                the Kubernetes service-account token it accepts
//   AWS_ACCESS_KEY_ID, AWS_SECRET_ACCESS_KEY, AWS_SESSION_TOKEN
//                           the credentials AWS tokens must be signed with
//
// Control routes for the tests (under "/__control/"):
//   GET  log       the requests so far: [{method, path, query, headers, body}]
//   POST reset     forgets the log and the switches
//   POST issue     {"user", "admin"}: a new login token -> {"login_token"}
//   POST rc        {"rc_token"}: an RC token the service will accept
//   POST sessions  {"sessions": [{user_id, ...}]}: the sessions it holds
//   POST switch    {"endpoint": "/sts/v1/token", "answer": "400-json" |
//                  "500-html" | "401" | "403" | "huge" | "slow"} ("huge": 5 MiB
//                  of JSON; "slow": the answer comes once the control route
//                  "release" is posted);
//                  {"aws_region": "eu-west-1"}: "/select-provider" asks for an
//                  AWS token instead of handing out a code
//   POST release   lets slow answers go
//   POST introspect {"token"}: {"active", "audience", "user"} of a token it
//                  issued (active: an access token not revoked), for stand-in
//                  API servers that accept only its tokens
'use strict';

const https = require('node:https');
const crypto = require('node:crypto');
const fs = require('node:fs');
const aws4 = require('aws4');

const TOKEN_EXCHANGE = 'urn:ietf:params:oauth:grant-type:token-exchange';
const ACCESS_TOKEN = 'urn:ietf:params:oauth:token-type:access_token';
const LOGIN_TOKEN = 'urn:k8s:params:oauth:token-type:login_token';
const SERVICE_ACCOUNT = 'urn:k8s:params:oauth:token-type:serviceaccount';
const JWT = 'urn:ietf:params:oauth:token-type:jwt';
const AWS = 'urn:brovia:params:oauth:token-type:aws';

const env = process.env;
const saToken = env.SA_TOKEN || 'sa-token';
let origin = '';

// ---- state -----------------------------------------------------------------

const state = {
  log: [],
  switches: {},
  awsRegion: '',
  slow: [], // callbacks waiting for "release"
  codes: new Map(), // code -> {challenge, audience, used}
  tokens: new Map(), // token -> {user, admin, audience, kind, revoked}
  rcTokens: new Set(),
  deferred: new Map(), // deferred token -> rc token
  sessions: [],
};

const random = (prefix) => `${prefix}-${crypto.randomBytes(18).toString('base64url')}`;

function issue(record) {
  const token = random(record.kind);
  state.tokens.set(token, { ...record, revoked: false });
  return token;
}

function liveToken(token, kind) {
  const record = state.tokens.get(token);
  return record && !record.revoked && record.kind === kind ? record : null;
}

// ---- answers ---------------------------------------------------------------

function send(res, status, body, type = 'application/json') {
  const text = typeof body === 'string' ? body : JSON.stringify(body);
  res.writeHead(status, { 'Content-Type': type, 'Content-Length': Buffer.byteLength(text) });
  res.end(text);
}

const oauthError = (res, status, error, description) =>
  send(res, status, { error, error_description: description });
const rpcError = (res, status, code, message) => send(res, status, { code, message });

// A failure answer chosen by a switch, or null.
function switched(endpoint, res, next) {
  const answer = state.switches[endpoint];
  if (!answer) return false;
  if (answer === 'slow') {
    state.slow.push(next);
    return true;
  }
  if (answer === '400-json') oauthError(res, 400, 'invalid_request', 'switched off by the test');
  else if (answer === '500-html') send(res, 500, '<html><body>Internal Server Error</body></html>', 'text/html');
  else if (answer === '401') rpcError(res, 401, 16, 'unauthenticated');
  else if (answer === '403') rpcError(res, 403, 7, 'permission denied');
  else if (answer === 'huge') send(res, 200, `{"access_token":"${'x'.repeat(5 * 1024 * 1024)}"}`);
  return true;
}

// ---- request parsing -------------------------------------------------------

function form(req, body) {
  if ((req.headers['content-type'] || '') !== 'application/x-www-form-urlencoded') return null;
  const params = new URLSearchParams(body);
  const fields = {};
  for (const key of new Set(params.keys())) {
    if (params.getAll(key).length !== 1) return null; // each key once
    fields[key] = params.get(key);
  }
  return fields;
}

function json(req, body) {
  if ((req.headers['content-type'] || '') !== 'application/json') return null;
  try {
    const value = JSON.parse(body);
    return value && typeof value === 'object' && !Array.isArray(value) ? value : null;
  } catch {
    return null;
  }
}

function bearer(req) {
  const header = req.headers.authorization;
  if (header === undefined) return undefined;
  return header.startsWith('Bearer ') ? header.slice(7) : null;
}

// ---- AWS tokens ------------------------------------------------------------

// True when `token` is a presigned GetCallerIdentity URL for `cluster`, signed
// with the configured credentials less than 15 minutes ago.
function validAwsToken(token, cluster) {
  if (!token.startsWith('k8s-aws-v1.')) return false;
  let url;
  try {
    url = new URL(Buffer.from(token.slice(11), 'base64url').toString());
  } catch {
    return false;
  }
  const q = url.searchParams;
  const match = /^sts\.([a-z0-9-]+)\.amazonaws\.com$/.exec(url.hostname);
  if (url.protocol !== 'https:' || !match || url.pathname !== '/') return false;
  if (q.get('Action') !== 'GetCallerIdentity' || q.get('X-Amz-SignedHeaders') !== 'host;x-k8s-aws-id') return false;
  const date = q.get('X-Amz-Date') || '';
  const signedAt = Date.parse(date.replace(/^(\d{4})(\d\d)(\d\d)T(\d\d)(\d\d)(\d\d)Z$/, '$1-$2-$3T$4:$5:$6Z'));
  if (!(Math.abs(Date.now() - signedAt) < 15 * 60 * 1000)) return false;
  const query = new URLSearchParams({ Action: 'GetCallerIdentity', Version: q.get('Version') || '' });
  query.set('X-Amz-Date', date);
  query.set('X-Amz-Expires', q.get('X-Amz-Expires') || '');
  const signed = aws4.sign(
    {
      host: url.hostname,
      path: `/?${query.toString().replace(/\+/g, '%20')}`,
      method: 'GET',
      service: 'sts',
      region: match[1],
      headers: { 'x-k8s-aws-id': cluster },
      signQuery: true,
    },
    {
      accessKeyId: env.AWS_ACCESS_KEY_ID,
      secretAccessKey: env.AWS_SECRET_ACCESS_KEY,
      sessionToken: env.AWS_SESSION_TOKEN || undefined,
    },
  );
  const expected = new URL(`https://${url.hostname}${signed.path}`).searchParams;
  return expected.get('X-Amz-Signature') === q.get('X-Amz-Signature') &&
    expected.get('X-Amz-Credential') === q.get('X-Amz-Credential');
}

// ---- endpoints -------------------------------------------------------------

function selectProvider(req, res, query) {
  const port = Number(query.get('port'));
  const address = query.get('address') || '';
  const challenge = query.get('code_challenge') || '';
  const nonce = query.get('nonce') || '';
  if (!['127.0.0.1', '::1'].includes(address) || !Number.isInteger(port) || port < 1 || port > 65535 ||
      !/^[A-Za-z0-9_-]{43}$/.test(challenge) || query.get('code_challenge_method') !== 'S256' || !nonce ||
      (query.has('audience') && !query.get('audience'))) {
    return send(res, 400, 'invalid login request', 'text/plain');
  }
  const audience = query.get('audience') || '';
  const host = address.includes(':') ? `[${address}]` : address;
  let location;
  if (state.awsRegion) {
    location = `http://${host}:${port}/aws/token?region=${encodeURIComponent(state.awsRegion)}`;
  } else {
    const code = random('code');
    state.codes.set(code, { challenge, audience, used: false });
    location = `http://${host}:${port}/create_kubeconfig?${new URLSearchParams({ nonce, code })}`;
  }
  res.writeHead(302, { Location: location, 'Content-Length': 0 });
  res.end();
}

function codeExchange(req, res, body) {
  const f = form(req, body);
  if (!f || f.grant_type !== 'authorization_code' || !f.code || !f.code_verifier) {
    return oauthError(res, 400, 'invalid_request', 'code, grant_type and code_verifier are required');
  }
  const entry = state.codes.get(f.code);
  if (!entry || entry.used) return oauthError(res, 400, 'invalid_grant', 'unknown or used authorization code');
  entry.used = true;
  const computed = crypto.createHash('sha256').update(f.code_verifier).digest('base64url');
  if (!/^[A-Za-z0-9._~-]{43,128}$/.test(f.code_verifier) || computed !== entry.challenge) {
    return oauthError(res, 400, 'invalid_grant', 'code verifier does not match the challenge');
  }
  const token = issue(entry.audience
    ? { kind: 'access', user: 'alice', admin: false, audience: entry.audience }
    : { kind: 'login', user: 'alice', admin: false, audience: '' });
  send(res, 200, { access_token: token, token_type: 'Bearer', expires_in: 3600 });
}

// The subject named by a subject or actor token of the given type, or null.
function subjectOf(token, type, audience) {
  if (type === LOGIN_TOKEN) return liveToken(token, 'login');
  if (type === SERVICE_ACCOUNT) return token === saToken ? { user: 'system:serviceaccount', admin: false } : null;
  if (type === JWT) return state.rcTokens.has(token) ? { user: 'rc', admin: false } : null;
  if (type === AWS) return validAwsToken(token, audience) ? { user: 'aws-user', admin: false } : null;
  return null;
}

function tokenExchange(req, res, body) {
  const f = form(req, body);
  if (!f || f.grant_type !== TOKEN_EXCHANGE || f.requested_token_type !== ACCESS_TOKEN || !('audience' in f) ||
      !f.subject_token || !f.subject_token_type) {
    return oauthError(res, 400, 'invalid_request', 'malformed token exchange request');
  }
  if (('actor_token' in f) !== ('actor_token_type' in f)) {
    return oauthError(res, 400, 'invalid_request', 'actor_token and actor_token_type go together');
  }
  if (![LOGIN_TOKEN, SERVICE_ACCOUNT, JWT, AWS].includes(f.subject_token_type)) {
    return oauthError(res, 400, 'unsupported_token_type', 'subject token type not supported');
  }
  const subject = subjectOf(f.subject_token, f.subject_token_type, f.audience);
  if (!subject) return oauthError(res, 400, 'invalid_grant', 'subject token is not valid');
  if ('actor_token' in f && (f.actor_token_type !== SERVICE_ACCOUNT || !subjectOf(f.actor_token, SERVICE_ACCOUNT))) {
    return oauthError(res, 400, 'invalid_grant', 'actor token is not valid');
  }
  const token = issue({ kind: 'access', user: subject.user, admin: subject.admin, audience: f.audience });
  send(res, 200, { access_token: token, issued_token_type: ACCESS_TOKEN, token_type: 'Bearer', expires_in: 3600 });
}

function revoke(req, res, body) {
  const f = form(req, body);
  if (!f || !f.token || !('token_type_hint' in f)) return oauthError(res, 400, 'invalid_request', 'token is required');
  const record = state.tokens.get(f.token);
  if (record) record.revoked = true;
  res.writeHead(200, { 'Content-Length': 0 });
  res.end();
}

function rcToken(req, res, body, deferring) {
  const token = bearer(req);
  if (token !== undefined && token !== saToken) return rpcError(res, 401, 16, 'invalid service account token');
  const b = json(req, body);
  if (!b) return rpcError(res, 400, 3, 'the body must be a JSON object');
  if (!deferring) {
    const rc = state.deferred.get(b.deferred_rc_token);
    if (!rc) return rpcError(res, 404, 5, 'unknown deferred RC token');
    return send(res, 200, { rc_token: rc });
  }
  const delegates = b.delegated_kubernetes_service_accounts;
  if (typeof b.allow_cap_ttl !== 'boolean' || !Number.isInteger(b.ttl_seconds) || b.ttl_seconds < 0 ||
      !(delegates === null || (typeof delegates === 'object' && !Array.isArray(delegates)))) {
    return rpcError(res, 400, 3, 'malformed defer request');
  }
  if (!state.rcTokens.has(b.rc_token)) return rpcError(res, 403, 7, 'RC token not accepted');
  const deferred = random('deferred');
  state.deferred.set(deferred, b.rc_token);
  send(res, 200, { deferred_rc_token: deferred });
}

// The administrator behind a bearer token whose audience is this service, or
// an answer already sent.
function admin(req, res) {
  const record = liveToken(bearer(req), 'access');
  let audienceOrigin = '';
  try {
    audienceOrigin = record ? new URL(record.audience).origin : '';
  } catch {}
  if (!record || audienceOrigin !== origin) {
    rpcError(res, 401, 16, 'a service token is required');
    return null;
  }
  if (!record.admin) {
    rpcError(res, 403, 7, 'administrators only');
    return null;
  }
  return record;
}

function listSessions(req, res, body) {
  if (!admin(req, res)) return;
  const b = json(req, body);
  if (!b || !Number.isInteger(b.page_size) || typeof b.page_token !== 'string') {
    return rpcError(res, 400, 3, 'page_size and page_token are required');
  }
  const size = b.page_size > 0 ? b.page_size : 50;
  const start = b.page_token === '' ? 0 : Number(b.page_token.replace(/^page-/, ''));
  if (!Number.isInteger(start) || start < 0) return rpcError(res, 400, 3, 'bad page token');
  const end = Math.min(start + size, state.sessions.length);
  send(res, 200, {
    sessions: state.sessions.slice(start, end),
    next_page_token: end < state.sessions.length ? `page-${end}` : '',
  });
}

function revokeSessions(req, res, body) {
  if (!admin(req, res)) return;
  const b = json(req, body);
  if (!b || typeof b.user !== 'string' || !b.user) return rpcError(res, 400, 3, 'user is required');
  const before = state.sessions.length;
  state.sessions = state.sessions.filter((s) => s.user_id !== b.user);
  send(res, 200, { num_sessions_affected: before - state.sessions.length });
}

function wellKnown(req, res) {
  send(res, 200, {
    qen: { loginEndpoint: `${origin}/select-provider`, oauthTokenEndpoint: `${origin}/oauth/v1alpha1/token`,
      stsTokenExchangeEndpoint: `${origin}/sts/v1/token`, certificateAuthorityData: '' },
    cluster: { name: env.CLUSTER_NAME || 'prod', server: env.CLUSTER_SERVER || 'https://127.0.0.1:6443',
      certificateAuthorityData: env.CLUSTER_CA || '' },
  });
}

function control(name, req, res, body) {
  const b = body ? JSON.parse(body) : {};
  if (name === 'log') return send(res, 200, state.log);
  if (name === 'reset') {
    Object.assign(state, { log: [], switches: {}, awsRegion: '' });
  } else if (name === 'issue') {
    return send(res, 200, { login_token: issue({ kind: 'login', user: b.user, admin: !!b.admin, audience: '' }) });
  } else if (name === 'rc') {
    state.rcTokens.add(b.rc_token);
  } else if (name === 'sessions') {
    state.sessions = b.sessions;
  } else if (name === 'switch') {
    if (b.endpoint) state.switches[b.endpoint] = b.answer;
    if ('aws_region' in b) state.awsRegion = b.aws_region;
  } else if (name === 'introspect') {
    const record = state.tokens.get(b.token);
    const active = !!record && !record.revoked && record.kind === 'access';
    return send(res, 200, { active, audience: active ? record.audience : '', user: active ? record.user : '' });
  } else if (name === 'release') {
    state.slow.splice(0).forEach((next) => next());
  }
  send(res, 200, {});
}

const routes = [
  ['GET', '/.well-known/configuration', wellKnown],
  ['GET', '/select-provider', selectProvider],
  ['POST', '/oauth/v1alpha1/token', codeExchange],
  ['POST', '/sts/v1/token', tokenExchange],
  ['POST', '/oauth/v1alpha1/revoke', revoke],
  ['POST', '/v1/token/rc:defer', (req, res, body) => rcToken(req, res, body, true)],
  ['POST', '/v1/token/rc:undefer', (req, res, body) => rcToken(req, res, body, false)],
  ['POST', '/v1/admin/sessions:list', listSessions],
  ['POST', '/v1/admin/sessions:revoke', revokeSessions],
];

function handle(req, res, body) {
  const url = new URL(req.url, origin);
  if (url.pathname.startsWith('/__control/')) return control(url.pathname.slice(11), req, res, body);
  state.log.push({
    method: req.method,
    path: url.pathname,
    query: url.search.slice(1),
    headers: { 'content-type': req.headers['content-type'] || null, authorization: req.headers.authorization || null },
    body,
  });
  const route = routes.find(([, path]) => url.pathname === path || url.pathname.endsWith(path));
  if (!route) return send(res, 404, { code: 5, message: 'not found' });
  if (req.method !== route[0]) return send(res, 405, { code: 12, message: 'method not allowed' });
  const endpoint = route[1];
  const run = () => route[2](req, res, route[0] === 'GET' ? url.searchParams : body);
  if (!switched(endpoint, res, run)) run();
}

const server = https.createServer({ cert: fs.readFileSync(env.CERT_FILE), key: fs.readFileSync(env.KEY_FILE) },
  (req, res) => {
    const chunks = [];
    req.on('data', (chunk) => chunks.push(chunk));
    req.on('end', () => {
      try {
        handle(req, res, Buffer.concat(chunks).toString());
      } catch (e) {
        send(res, 500, { code: 13, message: String(e) });
      }
    });
  });

server.listen(0, '127.0.0.1', () => {
  origin = `https://127.0.0.1:${server.address().port}`;
  process.stdout.write(`${origin}\n`);
});
process.stdin.resume();
process.stdin.on('end', () => process.exit(0));
