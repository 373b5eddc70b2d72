/* sitesearch widget: results as you type, from the JSON answer of the search program.
 * Enhances every <form data-sitesearch> that holds an input named "searchstring"; the
 * form works as it is without this script. Plain JavaScript, no build step.
 * The input becomes an ARIA combobox with a listbox of results: arrow keys move through
 * them, Enter opens one (or submits the form when none is chosen), Escape closes the
 * list, and a live region tells screen readers how many results there are. */
(function () {
  'use strict';
  var DELAY = 250;   // ms of quiet typing before a request
  var MIN_CHARS = 2;
  var SHOWN = 8;     // results in the list; the full page has the rest
  var count = 0;

  function el(tag, className, text) {
    var e = document.createElement(tag);
    if (className) e.className = className;
    if (text) e.textContent = text;
    return e;
  }

  // The excerpt with its highlights (code points) in <mark>, built as text nodes.
  function excerptNode(excerpt, highlights) {
    var chars = Array.from(excerpt), node = el('span', 'sitesearch-excerpt'), at = 0;
    (highlights || []).forEach(function (h) {
      if (h[0] < at) return;
      node.appendChild(document.createTextNode(chars.slice(at, h[0]).join('')));
      node.appendChild(el('mark', '', chars.slice(h[0], h[0] + h[1]).join('')));
      at = h[0] + h[1];
    });
    node.appendChild(document.createTextNode(chars.slice(at).join('')));
    return node;
  }

  function enhance(form) {
    var input = form.elements.searchstring;
    if (!input || !window.fetch) return;
    var id = 'sitesearch-widget-' + (++count);
    var list = el('ul', 'sitesearch-list');
    var status = el('div', 'sitesearch-status');
    var timer = 0, pending = null, results = [], active = -1;

    list.id = id + '-list';
    list.setAttribute('role', 'listbox');
    list.setAttribute('aria-label', 'Search results');
    list.hidden = true;
    status.setAttribute('role', 'status');
    status.setAttribute('aria-live', 'polite');
    input.setAttribute('role', 'combobox');
    input.setAttribute('aria-autocomplete', 'list');
    input.setAttribute('aria-controls', list.id);
    input.setAttribute('aria-expanded', 'false');
    input.setAttribute('autocomplete', 'off');
    form.appendChild(list);
    form.appendChild(status);

    function choose(index) {
      var items = list.children;
      if (active >= 0 && items[active]) items[active].setAttribute('aria-selected', 'false');
      active = index;
      if (index >= 0 && items[index]) {
        items[index].setAttribute('aria-selected', 'true');
        input.setAttribute('aria-activedescendant', items[index].id);
        items[index].scrollIntoView({ block: 'nearest' });
      } else {
        input.removeAttribute('aria-activedescendant');
      }
    }

    function close() {
      list.hidden = true;
      input.setAttribute('aria-expanded', 'false');
      choose(-1);
    }

    function open(result) {
      if (result.target && result.target !== '_self') window.open(result.url, result.target);
      else window.location.href = result.url;
    }

    function show(answer) {
      results = (answer.results || []).slice(0, SHOWN);
      list.textContent = '';
      active = -1;
      results.forEach(function (r, i) {
        var item = el('li', 'sitesearch-option');
        item.id = id + '-option-' + i;
        item.setAttribute('role', 'option');
        item.setAttribute('aria-selected', 'false');
        item.appendChild(el('span', 'sitesearch-title', r.title || r.url));
        if (r.excerpt) item.appendChild(excerptNode(r.excerpt, r.highlights));
        item.addEventListener('mousedown', function (e) { e.preventDefault(); });
        item.addEventListener('click', function () { open(r); });
        list.appendChild(item);
      });
      var total = answer.total || 0;
      status.textContent = total === 0 ? 'No results' :
        (total === 1 ? '1 result' : total + ' results') +
        (total > results.length ? ', ' + results.length + ' shown; press Enter for all' : '') +
        (answer.incomplete ? ' (incomplete)' : '');
      list.hidden = results.length === 0;
      input.setAttribute('aria-expanded', results.length ? 'true' : 'false');
    }

    function search() {
      if (pending) pending.abort();
      if (input.value.trim().length < MIN_CHARS) { close(); status.textContent = ''; return; }
      var params = new URLSearchParams(new FormData(form));
      params.set('format', 'json');
      params.delete('page');
      pending = new AbortController();
      fetch(form.action + (form.action.indexOf('?') < 0 ? '?' : '&') + params, { signal: pending.signal })
        .then(function (response) {
          var type = response.headers.get('Content-Type') || '';
          if (!response.ok || type.indexOf('application/json') < 0) throw new Error('no JSON answer');
          return response.json();
        })
        .then(show)
        .catch(function (error) { if (error.name !== 'AbortError') close(); });
    }

    input.addEventListener('input', function () {
      clearTimeout(timer);
      timer = setTimeout(search, DELAY);
    });
    input.addEventListener('keydown', function (e) {
      var n = list.children.length;
      if (e.key === 'ArrowDown' && n) {
        e.preventDefault();
        if (list.hidden) { list.hidden = false; input.setAttribute('aria-expanded', 'true'); }
        choose((active + 1) % n);
      } else if (e.key === 'ArrowUp' && n) {
        e.preventDefault();
        choose(active <= 0 ? n - 1 : active - 1);
      } else if (e.key === 'Enter' && active >= 0 && !list.hidden) {
        e.preventDefault();
        open(results[active]);
      } else if (e.key === 'Escape') {
        if (!list.hidden) { e.preventDefault(); close(); }
      }
    });
    input.addEventListener('blur', function () { setTimeout(close, 150); });
  }

  function start() {
    Array.prototype.forEach.call(document.querySelectorAll('form[data-sitesearch]'), enhance);
  }
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
})();
