// SPDX-License-Identifier: MIT
// The fidonet-jam peer of bench_read: reads every header of a JAM base with
// readAllHeaders and every text with decodeMessage, one after the other.
//   node jam_read.js BASEPATH     (BASEPATH without the .jhr extension)
'use strict';
const JAM = require('fidonet-jam');

const base = JAM(process.argv[2]);
base.readAllHeaders((error, headers) => {
  if (error) throw error;
  let textChars = 0;
  const next = (i) => {
    if (i >= headers.length) {
      console.log(`${headers.length} messages, ${textChars} text characters`);
      return;
    }
    base.decodeMessage(headers[i], {}, (decodeError, text) => {
      if (decodeError) throw decodeError;
      textChars += text.length;
      setImmediate(next, i + 1);
    });
  };
  next(0);
});
