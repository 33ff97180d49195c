// Step 6 and the dry run: lists that keep every row, however many.
'use strict';

// -- lists of many rows --
// The feed and the dry-run table may hold a hundred thousand rows. They are
// kept in groups of ROW_GROUP_SIZE rows, and a group out of view keeps only
// its height: its rows are hidden, so nothing in it is styled or laid out
// (the window's engine styles and lays out even rows marked to be skipped
// when out of view), and in a list that makes its rows on demand they are not
// made until the group first comes near the view. Rows are made as elements
// whose texts are set as text, never parsed as markup.
const ROW_GROUP_SIZE = 200;

// options: container (the list's element), scroller (the element that
// scrolls it), template (a row to clone; none: a plain div), fill(row,
// datum), rowHeight (an estimate for groups not yet measured), onDemand
// (make rows only when their group comes near the view).
function createRowList(options) {
  const list = { data: [], groups: [] };
  const groupOf = new WeakMap();

  function makeRows(group, from, to) {
    const rows = document.createDocumentFragment();
    for (let i = from; i < to; i++) {
      // A row of one element is quicker made anew than cloned in the window's engine.
      const row = options.template ? options.template.cloneNode(true) : document.createElement('div');
      options.fill(row, list.data[i]);
      rows.appendChild(row);
    }
    group.made = to;
    return rows;
  }

  function expand(group) {
    if (group.made < group.end) group.element.appendChild(makeRows(group, group.made, group.end));
    group.element.classList.remove('collapsed');
    group.element.style.height = '';
  }

  function collapse(group) {
    if (group.element.classList.contains('collapsed')) return;
    // Measured only while drawn: a hidden list keeps what was known.
    const height = group.element.getBoundingClientRect().height;
    if (height > 0) group.height = height;
    group.element.style.height = (group.height || (group.end - group.start) * options.rowHeight) + 'px';
    group.element.classList.add('collapsed');
  }

  const observer = new IntersectionObserver(function (entries) {
    entries.forEach(function (entry) {
      const group = groupOf.get(entry.target);
      if (!group) return;
      if (entry.isIntersecting) expand(group);
      else collapse(group);
    });
  }, { root: options.scroller, rootMargin: '400px 0px' });

  function newGroup(start, end, shown) {
    const element = document.createElement('div');
    element.className = 'row-group';
    const group = { element: element, start: start, end: end, made: start, height: 0 };
    groupOf.set(element, group);
    list.groups.push(group);
    if (shown || !options.onDemand) element.appendChild(makeRows(group, start, end));
    if (!shown) {
      element.classList.add('collapsed');
      element.style.height = (end - start) * options.rowHeight + 'px';
    }
    return group;
  }

  // Adds rows with one insertion: into the last group while they all fit
  // there, else as new groups, of which `shownAt` ('first' or 'last') starts
  // drawn and the others hidden until they come into view.
  list.append = function (items, shownAt) {
    if (items.length === 0) return;
    const start = list.data.length;
    for (let i = 0; i < items.length; i++) list.data.push(items[i]);
    const last = list.groups[list.groups.length - 1];
    if (last && last.end - last.start + items.length <= ROW_GROUP_SIZE) {
      const from = last.end;
      last.end = list.data.length;
      if (last.element.classList.contains('collapsed')) {
        last.height = (last.height || (from - last.start) * options.rowHeight) + items.length * options.rowHeight;
        last.element.style.height = last.height + 'px';
        if (options.onDemand) return;
      }
      last.element.appendChild(makeRows(last, from, last.end));
      return;
    }
    const added = document.createDocumentFragment();
    const count = Math.ceil(items.length / ROW_GROUP_SIZE);
    for (let g = 0; g < count; g++) {
      const from = start + g * ROW_GROUP_SIZE;
      const shown = shownAt === 'first' ? g === 0 && start === 0 : g === count - 1;
      added.appendChild(newGroup(from, Math.min(list.data.length, from + ROW_GROUP_SIZE), shown).element);
    }
    options.container.appendChild(added);
    for (let i = list.groups.length - count; i < list.groups.length; i++) observer.observe(list.groups[i].element);
  };

  list.clear = function () {
    observer.disconnect();
    options.container.textContent = '';
    list.data = [];
    list.groups = [];
  };

  list.count = function () { return list.data.length; };
  return list;
}

// Rows given as markup, in groups (the history's, which are few and short).
function groupedRowsMarkup(rows, groupClass) {
  const out = [];
  for (let at = 0; at < rows.length; at += ROW_GROUP_SIZE) {
    out.push('<div class="', groupClass, '">', rows.slice(at, at + ROW_GROUP_SIZE).join(''), '</div>');
  }
  return out.join('');
}
