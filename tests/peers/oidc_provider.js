#!/usr/bin/env node
// A real OpenID provider for the tests: the certified `oidc-provider` package
// on 127.0.0.1 and a port chosen by the system, with its development login and
// consent pages. Prints its issuer URL on one line when it is ready and runs
// until its standard input closes.
//
// Environment:
//   REDIRECT_URIS   comma-separated redirect URIs registered for every client
//   CLIENT_SECRET   the clients' secret (default "test-secret")
//   ROTATE_REFRESH  "1": every refresh grant hands out a new refresh token
//   REFRESH_LOG     a file to which every refresh grant adds one line: the
//                   SHA-256 (hex) of the refresh token it presented
//   HUGE_KEY_SET    "1": the key set is answered with over 6 MB of copies of
//                   the RSA key (a provider whose answers are out of bounds)
//   DEVICE_FLOW     "1": the device authorization grant (RFC 8628) on, its
//                   answers asking for polls a second apart
//   DEVICE_CODE_TTL the device codes' lifetime in seconds (default 600)
//   PENDING_POLLS   the first N device-code polls are answered
//                   authorization_pending whatever the user did
//   SLOW_DOWN_POLLS then the next N are answered slow_down
//   POLL_LOG        a file to which every device-code poll adds one line: the
//                   milliseconds since the epoch at which it arrived
//   PKCE_REQUIRED   "1": every authorization request must carry a PKCE challenge
//
// Clients (all confidential, authenticated with HTTP Basic):
//   "kubectl"        ID tokens signed with RS256
//   "kubectl-ec"     ID tokens signed with ES256
//   "kubectl-nonce"  the authorization request's nonce is replaced before the
//                    provider sees it, so the ID token carries another nonce
'use strict';

const http = require('node:http');
const crypto = require('node:crypto');
const util = require('node:util');
const fs = require('node:fs');
const querystring = require('node:querystring');

// Standard output carries the ready line only (the test stops reading after
// it); everything the provider logs goes to standard error.
const toStderr = (...args) => process.stderr.write(`${util.format(...args)}\n`);
console.log = toStderr;
console.info = toStderr;
console.warn = toStderr;
process.stdout.on('error', () => {});

async function main() {
  const { default: Provider } = await import('oidc-provider');
  const redirectUris = (process.env.REDIRECT_URIS || '').split(',').filter(Boolean);
  const secret = process.env.CLIENT_SECRET || 'test-secret';
  const rotate = process.env.ROTATE_REFRESH === '1';
  const deviceFlow = process.env.DEVICE_FLOW === '1';

  const rsa = crypto.generateKeyPairSync('rsa', { modulusLength: 2048 }).privateKey.export({ format: 'jwk' });
  const ec = crypto.generateKeyPairSync('ec', { namedCurve: 'P-256' }).privateKey.export({ format: 'jwk' });

  const server = http.createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const issuer = `http://127.0.0.1:${server.address().port}`;

  const client = (clientId, alg) => ({
    client_id: clientId,
    client_secret: secret,
    redirect_uris: redirectUris,
    grant_types: ['authorization_code', 'refresh_token',
      ...(deviceFlow ? ['urn:ietf:params:oauth:grant-type:device_code'] : [])],
    response_types: ['code'],
    token_endpoint_auth_method: 'client_secret_basic',
    id_token_signed_response_alg: alg,
  });

  const provider = new Provider(issuer, {
    clients: [client('kubectl', 'RS256'), client('kubectl-ec', 'ES256'), client('kubectl-nonce', 'RS256')],
    jwks: { keys: [{ ...rsa, kid: 'rsa-1', use: 'sig' }, { ...ec, kid: 'ec-1', use: 'sig' }] },
    cookies: { keys: [crypto.randomBytes(32).toString('hex')] },
    features: { devInteractions: { enabled: true }, deviceFlow: { enabled: deviceFlow } },
    pkce: { required: () => process.env.PKCE_REQUIRED === '1' },
    claims: { openid: ['sub'], email: ['email', 'email_verified'], profile: ['name'] },
    findAccount: async (_ctx, sub) => ({
      accountId: sub,
      claims: async () => ({ sub, email: `${sub}@example.test`, email_verified: true, name: sub }),
    }),
    // Every login gets a refresh token (the kubeconfig entries need one).
    issueRefreshToken: async (_ctx, c) => c.grantTypeAllowed('refresh_token'),
    rotateRefreshToken: () => rotate,
    ttl: {
      IdToken: 3600, AccessToken: 3600, Interaction: 600, Session: 3600, Grant: 3600, RefreshToken: 86400,
      DeviceCode: Number(process.env.DEVICE_CODE_TTL || 600),
    },
  });
  provider.proxy = false;

  // The refresh log reads the token request's body itself and hands it on as
  // the request's parsed body, which the provider then uses.
  const refreshLog = process.env.REFRESH_LOG;
  provider.use(async (ctx, next) => {
    if (refreshLog && ctx.method === 'POST' && ctx.path === '/token') {
      const chunks = [];
      for await (const chunk of ctx.req) chunks.push(chunk);
      const body = Buffer.concat(chunks).toString();
      ctx.req.body = body;
      const form = querystring.parse(body);
      if (form.grant_type === 'refresh_token') {
        const hash = crypto.createHash('sha256').update(String(form.refresh_token)).digest('hex');
        fs.appendFileSync(refreshLog, `${hash}\n`);
      }
    }
    await next();
  });

  if (process.env.HUGE_KEY_SET === '1') {
    const { kty, n, e } = rsa;
    provider.use(async (ctx, next) => {
      if (ctx.path !== '/jwks') return next();
      ctx.type = 'application/json';
      ctx.body = JSON.stringify({ keys: Array(15000).fill({ kty, n, e, kid: 'rsa-1', use: 'sig' }) });
      return undefined;
    });
  }

  // The device-code polls: logged, and answered as the switches say before
  // the provider sees them.
  let pending = Number(process.env.PENDING_POLLS || 0);
  let slowDown = Number(process.env.SLOW_DOWN_POLLS || 0);
  provider.use(async (ctx, next) => {
    if (ctx.method === 'POST' && ctx.path === '/device/auth') {
      await next();
      if (ctx.status === 200 && ctx.body && typeof ctx.body === 'object') ctx.body = { ...ctx.body, interval: 1 };
      return undefined;
    }
    if (ctx.method !== 'POST' || ctx.path !== '/token') return next();
    if (ctx.req.body === undefined) {
      const chunks = [];
      for await (const chunk of ctx.req) chunks.push(chunk);
      ctx.req.body = Buffer.concat(chunks).toString();
    }
    const form = querystring.parse(ctx.req.body);
    if (form.grant_type !== 'urn:ietf:params:oauth:grant-type:device_code') return next();
    if (process.env.POLL_LOG) fs.appendFileSync(process.env.POLL_LOG, `${Date.now()}\n`);
    const refuse = (error) => {
      ctx.status = 400;
      ctx.type = 'application/json';
      ctx.body = JSON.stringify({ error });
    };
    if (pending > 0) {
      pending -= 1;
      return refuse('authorization_pending');
    }
    if (slowDown > 0) {
      slowDown -= 1;
      return refuse('slow_down');
    }
    return next();
  });

  provider.use(async (ctx, next) => {
    if (ctx.path === '/auth' && ctx.query.client_id === 'kubectl-nonce' && ctx.query.nonce) {
      ctx.query = { ...ctx.query, nonce: `${ctx.query.nonce}-tampered` };
    }
    await next();
  });

  server.on('request', provider.callback());
  process.stdout.write(`${issuer}\n`);
  process.stdin.resume();
  process.stdin.on('end', () => server.close(() => process.exit(0)));
}

main().catch((err) => {
  process.stderr.write(`oidc_provider: ${err.stack || err}\n`);
  process.exit(1);
});
