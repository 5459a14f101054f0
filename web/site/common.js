// What both pages share: the text catalogue chosen by the browser's
// language, and JSON requests to the server.
'use strict';

const Texts = {
  catalogue: {},
  language: 'en',

  async load() {
    const wanted = (navigator.language || 'en').toLowerCase().startsWith('ru') ? 'ru' : 'en';
    const response = await fetch('/i18n/' + wanted + '.json', { credentials: 'same-origin' });
    this.catalogue = await response.json();
    this.language = wanted;
    document.documentElement.lang = wanted;
  },

  // The text for a key, {0}, {1}... replaced by the arguments.
  get(key, ...args) {
    let text = Object.prototype.hasOwnProperty.call(this.catalogue, key) ? this.catalogue[key] : key;
    args.forEach((arg, i) => { text = text.split('{' + i + '}').join(String(arg)); });
    return text;
  },

  // Every element with data-text gets its text; data-placeholder its placeholder.
  apply(root) {
    root.querySelectorAll('[data-text]').forEach((el) => { el.textContent = this.get(el.dataset.text); });
    root.querySelectorAll('[data-placeholder]').forEach((el) => { el.placeholder = this.get(el.dataset.placeholder); });
    document.title = this.get('title');
  },
};

async function api(method, path, body, csrf) {
  const options = { method, credentials: 'same-origin', headers: {} };
  if (body !== undefined) {
    options.headers['Content-Type'] = 'application/json';
    options.body = JSON.stringify(body);
  }
  if (csrf) options.headers['X-CSRF-Token'] = csrf;
  const response = await fetch(path, options);
  let data = null;
  try { data = await response.json(); } catch (e) { data = null; }
  return { status: response.status, data, headers: response.headers };
}
