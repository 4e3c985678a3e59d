#!/usr/bin/env node
// An independent Signature Version 4 implementation (the aws4 package) that the
// tests use as referee: it presigns a request in the query and prints the URL.
//
// Usage: node sigv4_referee.js '<json>' where the JSON holds
//   host, path ("/"), query (object of plain names and values), headers (object),
//   region, service, date ("YYYYMMDDTHHMMSSZ"), expires (seconds),
//   accessKeyId, secretAccessKey, sessionToken (optional).
'use strict';

const aws4 = require('aws4');

const input = JSON.parse(process.argv[2]);
const query = new URLSearchParams(input.query || {});
query.set('X-Amz-Date', input.date);
query.set('X-Amz-Expires', String(input.expires));
// aws4 reads the query with encodeURIComponent semantics; spaces as %20.
const path = (input.path || '/') + '?' + query.toString().replace(/\+/g, '%20');

const signed = aws4.sign(
  {
    host: input.host,
    path,
    method: 'GET',
    service: input.service,
    region: input.region,
    headers: input.headers || {},
    signQuery: true,
  },
  {
    accessKeyId: input.accessKeyId,
    secretAccessKey: input.secretAccessKey,
    sessionToken: input.sessionToken || undefined,
  },
);
process.stdout.write('https://' + input.host + signed.path);
