#!/usr/bin/env node
// The demo's stand-in for a cluster's API server: HTTPS on 127.0.0.1 and a
// port chosen by the system. Every request must carry a bearer token that the
// demo's OpenID provider signed: either the ID token itself or the combo token
// that the exec entry hands kubectl (base64 of a protocol-buffers message
// holding the ID token and the access token). The ID token's signature is
// checked against the provider's published keys, then its issuer, audience and
// expiry. Answers GET /version and the SelfSubjectReview that `kubectl auth
// whoami` sends; anything unauthenticated gets 401 with a Kubernetes Status.
//
// With IDENTITY_SERVICE set it accepts instead the access tokens that the
// stand-in identity service (tests/peers/identity_service.js) issued for
// CLUSTER_NAME and has not revoked: it asks that service about each token.
//
// Prints its URL on one line when it is ready and runs until its standard
// input closes. Logs one line per request to standard error; never a token.
//
// Environment:
//   ISSUER            the OpenID provider's issuer URL (loopback only)
//   CLIENT_ID         the audience the ID tokens must carry
//   IDENTITY_SERVICE  instead of ISSUER and CLIENT_ID: the identity service's
//                     URL (loopback only), whose certificate IDENTITY_CA_FILE
//                     (PEM) signed
//   CLUSTER_NAME      with IDENTITY_SERVICE: the audience of the tokens
//   TLS_CERT_FILE     PEM certificate for 127.0.0.1
//   TLS_KEY_FILE      its PEM private key
'use strict';

const crypto = require('node:crypto');
const fs = require('node:fs');
const https = require('node:https');

const LOOPBACK = new Set(['127.0.0.1', 'localhost', '[::1]', '::1']);

// Signature algorithms the ID tokens may use, with node's verify options.
const ALGORITHMS = {
  RS256: { hash: 'sha256' },
  RS384: { hash: 'sha384' },
  RS512: { hash: 'sha512' },
  PS256: { hash: 'sha256', pss: true },
  PS384: { hash: 'sha384', pss: true },
  PS512: { hash: 'sha512', pss: true },
  ES256: { hash: 'sha256', ec: true },
  ES384: { hash: 'sha384', ec: true },
  ES512: { hash: 'sha512', ec: true },
};

function log(line) {
  process.stderr.write(`${line}\n`);
}

// Fetches JSON from a loopback URL; the demo never talks to any other host.
async function fetchLoopbackJSON(url) {
  const { hostname } = new URL(url);
  if (!LOOPBACK.has(hostname)) throw new Error(`refusing to fetch ${url}: not a loopback address`);
  const response = await fetch(url);
  if (!response.ok) throw new Error(`${url} answered ${response.status}`);
  return response.json();
}

// POSTs `body` as JSON to a loopback HTTPS URL whose certificate `ca` signed;
// resolves to the JSON answer.
function postLoopbackJSON(url, body, ca) {
  const { hostname } = new URL(url);
  if (!LOOPBACK.has(hostname)) return Promise.reject(new Error(`refusing to post to ${url}: not a loopback address`));
  const text = JSON.stringify(body);
  return new Promise((resolve, reject) => {
    const headers = { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text) };
    const request = https.request(url, { method: 'POST', ca, headers }, (response) => {
      const chunks = [];
      response.on('data', (chunk) => chunks.push(chunk));
      response.on('end', () => {
        if (response.statusCode !== 200) return reject(new Error(`${url} answered ${response.statusCode}`));
        try {
          resolve(JSON.parse(Buffer.concat(chunks).toString('utf8')));
        } catch {
          reject(new Error(`${url} answered no JSON`));
        }
      });
    });
    request.on('error', reject);
    request.end(text);
  });
}

// Checks bearer tokens against the identity service; resolves to the user.
function identityServiceVerifier(service, caFile, cluster) {
  const ca = fs.readFileSync(caFile);
  const introspect = `${service.replace(/\/$/, '')}/__control/introspect`;
  return async (bearer) => {
    const answer = await postLoopbackJSON(introspect, { token: bearer }, ca);
    if (!answer.active) throw new Error('token not issued, or revoked');
    if (answer.audience !== cluster) throw new Error('wrong audience');
    return answer.user;
  };
}

// Checks bearer tokens (ID tokens or combo tokens) against the OpenID
// provider's keys; resolves to the user.
async function oidcVerifier(issuer, clientID) {
  const keys = await loadKeys(issuer);
  return async (bearer) => {
    const claims = verifyIDToken(idTokenOf(bearer), keys, issuer, clientID);
    return claims.email || claims.sub;
  };
}

// The provider's signing keys, from the jwks_uri of its discovery document.
async function loadKeys(issuer) {
  const discovery = await fetchLoopbackJSON(`${issuer.replace(/\/$/, '')}/.well-known/openid-configuration`);
  if (discovery.issuer !== issuer) throw new Error(`discovery names issuer ${discovery.issuer}, want ${issuer}`);
  const jwks = await fetchLoopbackJSON(discovery.jwks_uri);
  return (jwks.keys || []).filter((key) => key.use === undefined || key.use === 'sig');
}

function readVarint(bytes, state) {
  let value = 0;
  for (let shift = 0; shift < 35; shift += 7) {
    if (state.offset >= bytes.length) throw new Error('truncated varint');
    const byte = bytes[state.offset++];
    value += (byte & 0x7f) * 2 ** shift;
    if ((byte & 0x80) === 0) return value;
  }
  throw new Error('varint too long');
}

// The length-delimited fields of one protocol-buffers message, by number.
function readFields(bytes) {
  const fields = new Map();
  const state = { offset: 0 };
  while (state.offset < bytes.length) {
    const key = readVarint(bytes, state);
    if ((key & 7) !== 2) throw new Error('unexpected wire type');
    const length = readVarint(bytes, state);
    if (state.offset + length > bytes.length) throw new Error('truncated field');
    fields.set(key >>> 3, bytes.subarray(state.offset, state.offset + length));
    state.offset += length;
  }
  return fields;
}

// The ID token a bearer token carries: a compact JWS as it is, or field 1
// (id_token) of the message in field 1 (oidc_combo_token) of a combo token.
function idTokenOf(bearer) {
  if (/^[A-Za-z0-9_-]+\.[A-Za-z0-9_-]+\.[A-Za-z0-9_-]+$/.test(bearer)) return bearer;
  if (!/^[A-Za-z0-9+/]+={0,2}$/.test(bearer) || bearer.length % 4 !== 0) throw new Error('not a token');
  const combo = readFields(Buffer.from(bearer, 'base64')).get(1);
  if (!combo) throw new Error('not a combo token');
  const idToken = readFields(combo).get(1);
  if (!idToken || idToken.length === 0) throw new Error('combo token without an ID token');
  return idToken.toString('utf8');
}

// A JSON segment of a JWS. The parser's own message would quote the input,
// so a failure says only that the token is malformed.
function decodeSegment(segment) {
  try {
    return JSON.parse(Buffer.from(segment, 'base64url').toString('utf8'));
  } catch {
    throw new Error('malformed token');
  }
}

// Verifies a compact JWS ID token; returns its claims or throws.
function verifyIDToken(token, keys, issuer, clientID) {
  const [headerPart, payloadPart, signaturePart] = token.split('.');
  const header = decodeSegment(headerPart);
  const algorithm = ALGORITHMS[header.alg];
  if (!algorithm) throw new Error(`unsupported signing algorithm ${header.alg}`);
  const candidates = keys.filter((key) => header.kid === undefined || key.kid === header.kid);
  const signed = Buffer.from(`${headerPart}.${payloadPart}`);
  const signature = Buffer.from(signaturePart, 'base64url');
  const verified = candidates.some((jwk) => {
    if ((jwk.kty === 'EC') !== Boolean(algorithm.ec)) return false;
    const key = { key: crypto.createPublicKey({ key: jwk, format: 'jwk' }) };
    if (algorithm.ec) key.dsaEncoding = 'ieee-p1363';
    if (algorithm.pss) {
      key.padding = crypto.constants.RSA_PKCS1_PSS_PADDING;
      key.saltLength = crypto.constants.RSA_PSS_SALTLEN_DIGEST;
    }
    try {
      return crypto.verify(algorithm.hash, signed, key, signature);
    } catch {
      return false;
    }
  });
  if (!verified) throw new Error('bad signature');
  const claims = decodeSegment(payloadPart);
  const now = Date.now() / 1000;
  if (claims.iss !== issuer) throw new Error('wrong issuer');
  const audiences = Array.isArray(claims.aud) ? claims.aud : [claims.aud];
  if (!audiences.includes(clientID)) throw new Error('wrong audience');
  if (typeof claims.exp !== 'number' || claims.exp <= now) throw new Error('expired');
  if (typeof claims.nbf === 'number' && claims.nbf > now + 60) throw new Error('not valid yet');
  return claims;
}

function sendJSON(response, status, body) {
  response.writeHead(status, { 'Content-Type': 'application/json' });
  response.end(JSON.stringify(body));
}

function sendStatus(response, code, reason, message) {
  sendJSON(response, code, {
    kind: 'Status',
    apiVersion: 'v1',
    metadata: {},
    status: 'Failure',
    message,
    reason,
    code,
  });
}

async function main() {
  const { ISSUER: issuer, CLIENT_ID: clientID, TLS_CERT_FILE: certFile, TLS_KEY_FILE: keyFile } = process.env;
  const { IDENTITY_SERVICE: service, IDENTITY_CA_FILE: caFile, CLUSTER_NAME: cluster } = process.env;
  if (!certFile || !keyFile || !(service ? caFile && cluster : issuer && clientID)) {
    throw new Error(
      'usage: (ISSUER=... CLIENT_ID=... | IDENTITY_SERVICE=... IDENTITY_CA_FILE=... CLUSTER_NAME=...) ' +
        'TLS_CERT_FILE=... TLS_KEY_FILE=... apiserver.js',
    );
  }
  const verify = service ? identityServiceVerifier(service, caFile, cluster) : await oidcVerifier(issuer, clientID);

  const server = https.createServer({ cert: fs.readFileSync(certFile), key: fs.readFileSync(keyFile) });
  server.on('request', (request, response) => {
    request.resume();
    request.on('end', async () => {
      const what = `${request.method} ${request.url}`;
      const header = request.headers.authorization || '';
      let username;
      try {
        if (!header.startsWith('Bearer ')) throw new Error('no bearer token');
        username = await verify(header.slice(7).trim());
      } catch (err) {
        log(`refused ${what}: ${err.message}`);
        sendStatus(response, 401, 'Unauthorized', 'Unauthorized');
        return;
      }
      log(`accepted token of ${username} for ${what}`);
      const route = request.url.split('?')[0];
      const review = route.match(/^\/apis\/authentication\.k8s\.io\/(v1|v1beta1|v1alpha1)\/selfsubjectreviews$/);
      if (request.method === 'GET' && route === '/version') {
        sendJSON(response, 200, {
          major: '1',
          minor: '32',
          gitVersion: 'v1.32.0-orvane-demo',
          platform: `${process.platform}/${process.arch}`,
        });
      } else if (request.method === 'POST' && review) {
        sendJSON(response, 201, {
          kind: 'SelfSubjectReview',
          apiVersion: `authentication.k8s.io/${review[1]}`,
          metadata: { creationTimestamp: null },
          status: { userInfo: { username, groups: ['system:authenticated'] } },
        });
      } else {
        sendStatus(response, 404, 'NotFound', `the server could not find the requested resource (${what})`);
      }
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));

  process.stdout.on('error', () => {});
  process.stdout.write(`https://127.0.0.1:${server.address().port}\n`);
  process.stdin.resume();
  process.stdin.on('end', () => {
    server.close(() => process.exit(0));
    server.closeAllConnections();
  });
}

main().catch((err) => {
  process.stderr.write(`apiserver: ${err.message}\n`);
  process.exit(1);
});
