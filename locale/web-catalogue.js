#!/usr/bin/env node
// The web view's texts from the gettext catalogue locale/po/web/en.po: each
// entry's msgctxt is the key the page asks for (Texts.get, data-text), its
// msgid the Russian text and its msgstr the English one. Writes
// web/site/i18n/ru.json and en.json, which ship with the page, so the page
// needs no build step.
//
//   node locale/web-catalogue.js           write the JSON files
//   node locale/web-catalogue.js --check   fail when they differ from the
//                                          catalogue, or when the page asks
//                                          for a key the catalogue lacks
'use strict';

const fs = require('node:fs');
const path = require('node:path');

const root = path.resolve(__dirname, '..');
const poPath = path.join(root, 'locale/po/web/en.po');
const site = path.join(root, 'web/site');

class CatalogueError extends Error {}

// A PO string: the text between the quotes with its escapes undone.
function unquote(text, where) {
  const match = /^"((?:[^"\\]|\\.)*)"$/.exec(text.trim());
  if (!match) throw new CatalogueError(`${where}: not a quoted string: ${text.trim()}`);
  return match[1].replace(/\\(.)/g, (_, c) => {
    const escapes = { n: '\n', t: '\t', '"': '"', '\\': '\\' };
    if (!(c in escapes)) throw new CatalogueError(`${where}: unknown escape \\${c}`);
    return escapes[c];
  });
}

// The entries in file order: [{context, id, text, line}]; the header (the
// entry with an empty msgid and no context) is left out.
function parsePo(source, file) {
  const entries = [];
  let entry = null;
  let field = null;
  const finish = () => {
    if (entry && !(entry.id === '' && entry.context === undefined)) entries.push(entry);
    entry = null;
    field = null;
  };
  source.split('\n').forEach((raw, index) => {
    const line = raw.trim();
    const where = `${file}:${index + 1}`;
    if (line === '') { finish(); return; }
    if (line.startsWith('#')) return;
    const keyword = /^(msgctxt|msgid|msgstr)\s+(.*)$/.exec(line);
    if (keyword) {
      const name = { msgctxt: 'context', msgid: 'id', msgstr: 'text' }[keyword[1]];
      if (!entry || (name === 'context' && entry.id !== undefined)) { finish(); entry = { line: index + 1 }; }
      if (entry[name] !== undefined) throw new CatalogueError(`${where}: a second ${keyword[1]} in one entry`);
      entry[name] = unquote(keyword[2], where);
      field = name;
    } else if (line.startsWith('"') && field) {
      entry[field] += unquote(line, where);
    } else {
      throw new CatalogueError(`${where}: cannot read: ${line}`);
    }
  });
  finish();
  return entries;
}

// {ru, en}: key -> text, in the catalogue's order.
function catalogues(entries, file) {
  const ru = {};
  const en = {};
  for (const e of entries) {
    const where = `${file}:${e.line}`;
    if (!e.context) throw new CatalogueError(`${where}: an entry without a msgctxt (the page's key)`);
    if (e.id === undefined || e.text === undefined) throw new CatalogueError(`${where}: "${e.context}" needs a msgid and a msgstr`);
    if (Object.prototype.hasOwnProperty.call(ru, e.context)) throw new CatalogueError(`${where}: "${e.context}" is there twice`);
    if (e.id === '' || e.text === '') throw new CatalogueError(`${where}: "${e.context}" has no text`);
    ru[e.context] = e.id;
    en[e.context] = e.text;
  }
  return { ru, en };
}

const json = (texts) => JSON.stringify(texts, null, 2) + '\n';

// The keys the page names: data-text and data-placeholder in the HTML,
// Texts.get('...') in the scripts. A key it puts together at run time
// (Texts.get('state.' + category)) is a prefix: some key must start with it.
function keysAsked() {
  const keys = new Set(['title']); // document.title
  const prefixes = new Set();
  for (const name of fs.readdirSync(site).filter((n) => /\.(html|js)$/.test(n)).sort()) {
    const text = fs.readFileSync(path.join(site, name), 'utf8');
    if (name.endsWith('.html')) {
      for (const match of text.matchAll(/data-(?:text|placeholder)="([^"]+)"/g)) keys.add(match[1]);
    } else {
      for (const match of text.matchAll(/Texts\.get\('([^']+)'(\s*\+)?/g)) (match[2] ? prefixes : keys).add(match[1]);
    }
  }
  return { keys, prefixes };
}

function main(args) {
  const check = args.includes('--check');
  if (args.some((a) => a !== '--check')) {
    console.error('usage: web-catalogue.js [--check]');
    return 2;
  }
  const { ru, en } = catalogues(parsePo(fs.readFileSync(poPath, 'utf8'), path.relative(root, poPath)), path.relative(root, poPath));
  const outputs = { 'ru.json': json(ru), 'en.json': json(en) };
  if (!check) {
    for (const [name, text] of Object.entries(outputs)) fs.writeFileSync(path.join(site, 'i18n', name), text);
    console.log(`web-catalogue: ${Object.keys(ru).length} texts written to web/site/i18n/`);
    return 0;
  }
  const problems = [];
  for (const [name, text] of Object.entries(outputs)) {
    const file = path.join(site, 'i18n', name);
    const now = fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : null;
    if (now !== text) problems.push(`web/site/i18n/${name} differs from the catalogue: run node locale/web-catalogue.js`);
  }
  const asked = keysAsked();
  for (const key of asked.keys) {
    if (!Object.prototype.hasOwnProperty.call(ru, key)) problems.push(`the page asks for "${key}", which the catalogue lacks`);
  }
  for (const prefix of asked.prefixes) {
    if (!Object.keys(ru).some((key) => key.startsWith(prefix))) problems.push(`the page asks for keys "${prefix}...", which the catalogue lacks`);
  }
  for (const p of problems) console.error('web-catalogue: ' + p);
  return problems.length ? 1 : 0;
}

try {
  process.exitCode = main(process.argv.slice(2));
} catch (e) {
  if (!(e instanceof CatalogueError)) throw e;
  console.error('web-catalogue: ' + e.message);
  process.exitCode = 1;
}
