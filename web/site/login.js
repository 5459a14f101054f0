// The login page: send the name and password, go to the site on success.
'use strict';

(async function () {
  await Texts.load();
  Texts.apply(document);
  const form = document.getElementById('login');
  const message = document.getElementById('message');
  form.addEventListener('submit', async (event) => {
    event.preventDefault();
    message.textContent = '';
    try {
      const answer = await api('POST', '/api/login', {
        user: document.getElementById('user').value,
        password: document.getElementById('password').value,
      });
      if (answer.status === 200) {
        window.location.href = '/';
      } else if (answer.status === 429) {
        message.textContent = Texts.get('login.limited', answer.headers.get('Retry-After') || '60');
      } else {
        message.textContent = Texts.get('login.wrong');
      }
    } catch (e) {
      message.textContent = Texts.get('login.failed');
    }
  });
}());
