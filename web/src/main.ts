// Page start-up; the full start-up order is built in src/app.
const root = document.getElementById('app')
if (root) root.textContent = ''
