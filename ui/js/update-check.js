// Updates, the checker's readings: where updates come from, versions, the
// manifest and release documents, and fetching them. The dialog, the top-bar
// pill and update-panel.js belong with it. The page decides everything about
// updates; the native side only carries the manifest text and the package file.
'use strict';

// Where updates come from: these three names are the only place that says so
// (docs/updater.md). Every address below is built from them.
const UPDATE_SERVER_BASE = 'https://updates.kovabackup.com';
const UPDATE_SERVER_HOST = 'updates.kovabackup.com';
const UPDATE_FALLBACK_REPOSITORY = 'kovabackup/kovabackup';

// Manifest addresses, tried in order.
const UPDATE_SERVERS = [UPDATE_SERVER_BASE + '/kovabackup/latest.json'];
const UPDATE_FALLBACK_RELEASE_URL = 'https://api.github.com/repos/' + UPDATE_FALLBACK_REPOSITORY + '/releases/latest';
const UPDATE_FALLBACK_REPOSITORY_URL = 'https://github.com/' + UPDATE_FALLBACK_REPOSITORY;
const UPDATE_FALLBACK_RELEASE_PAGE = UPDATE_FALLBACK_REPOSITORY_URL + '/releases/latest';
const UPDATE_SERVER_LABEL = UPDATE_SERVER_HOST + '/kovabackup';
// The platform whose entry the page reads and whose package it downloads.
const UPDATE_PLATFORM = 'linux';
const UPDATE_PACKAGE_ARCH = 'amd64';
const UPDATE_DOWNLOAD_FOLDER_URL = UPDATE_SERVER_BASE + '/kovabackup/releases/' + UPDATE_PLATFORM;
const UPDATE_CHECK_DELAY_MS = 2500;
const UPDATE_CHECK_INTERVAL_MS = 4 * 60 * 60 * 1000;
const UPDATE_DEFAULT_NOTES = '• Linux backup engine improvements\n• Bug fixes and performance enhancements';
const UPDATE_FALLBACK_NOTES = '• Release available on GitHub';
const MIB = 1048576;

let cachedUpdateInfo = null;
let downloadedUpdatePath = null;
let isUpdateDownloading = false;
let updateIntervalTimer = null;

// -- versions and readings (pure) --

function versionParts(value) {
  const text = String(value === undefined || value === null ? '' : value).trim().replace(/^v/i, '').trim();
  return text.split('.').map(function (part) {
    const digits = /^\d+/.exec(part);
    return digits ? Number(digits[0]) : 0;
  });
}

function compareVersions(a, b) {
  const left = versionParts(a);
  const right = versionParts(b);
  for (let i = 0; i < Math.max(left.length, right.length); i++) {
    const x = i < left.length ? left[i] : 0;
    const y = i < right.length ? right[i] : 0;
    if (x !== y) return x > y ? 1 : -1;
  }
  return 0;
}

// Four-digit year, month and day of `date` in UTC.
function utcDateText(date) {
  return date.toISOString().slice(0, 10);
}

// The first of `keys` that `record` holds as a non-empty text (a version may
// also be written as a number); anything else counts as absent.
function firstText(record, keys) {
  if (!record || typeof record !== 'object') return '';
  for (const key of keys) {
    const value = record[key];
    if (typeof value === 'string' && value !== '') return value;
    if (typeof value === 'number' && isFinite(value)) return String(value);
  }
  return '';
}

function updatePackageFileName(version) {
  return 'kova-backup_' + version + '_' + UPDATE_PACKAGE_ARCH + '.deb';
}

function defaultInstallerUrl(version) {
  return UPDATE_DOWNLOAD_FOLDER_URL + '/' + updatePackageFileName(version);
}

// Packages published under the base address's old "/releases/" folder live
// under "/kovabackup/releases/" now; any other address is used as it is.
function rewriteInstallerAddress(url) {
  const old = UPDATE_SERVER_BASE + '/releases/';
  return url.indexOf(old) === 0 ? UPDATE_SERVER_BASE + '/kovabackup/releases/' + url.slice(old.length) : url;
}

// The update info of a manifest, or null when it names no version.
function updateInfoFromManifest(manifest, server, now) {
  const latest = firstText(manifest, ['version', 'tag_name']).replace(/^v/i, '');
  if (latest === '') return null;
  const entry = manifest.platforms && typeof manifest.platforms === 'object' ? manifest.platforms[UPDATE_PLATFORM] : undefined;
  const address = (typeof entry === 'string' ? entry : firstText(entry, ['installer', 'portable', 'downloadUrl'])) ||
    firstText(manifest, ['downloadUrl', 'download_url']) || defaultInstallerUrl(latest);
  return {
    hasUpdate: compareVersions(latest, CURRENT_APP_VERSION) > 0,
    currentVersion: CURRENT_APP_VERSION,
    latestVersion: latest,
    downloadUrl: rewriteInstallerAddress(address),
    platform: UPDATE_PLATFORM,
    releaseNotes: firstText(manifest, ['notes', 'body', 'description']) || UPDATE_DEFAULT_NOTES,
    releaseDate: firstText(manifest, ['releaseDate', 'release_date']) || utcDateText(now),
    server: server
  };
}

// The update info of the code-hosting service's latest-release document.
function updateInfoFromRelease(release, now) {
  const doc = release && typeof release === 'object' ? release : {};
  const latest = firstText(doc, ['tag_name']).trim().replace(/^v/i, '') || CURRENT_APP_VERSION;
  const assets = Array.isArray(doc.assets) ? doc.assets.filter(function (a) { return a && typeof a === 'object'; }) : [];
  const packageAsset = assets.find(function (a) {
    return typeof a.name === 'string' && a.name.endsWith('.deb') && firstText(a, ['browser_download_url']) !== '';
  });
  const address = (packageAsset && firstText(packageAsset, ['browser_download_url'])) ||
    (assets.length > 0 && firstText(assets[0], ['browser_download_url'])) ||
    firstText(doc, ['html_url']) || UPDATE_FALLBACK_RELEASE_PAGE;
  const published = firstText(doc, ['published_at']);
  return {
    hasUpdate: compareVersions(latest, CURRENT_APP_VERSION) > 0,
    currentVersion: CURRENT_APP_VERSION,
    latestVersion: latest,
    downloadUrl: address,
    platform: UPDATE_PLATFORM,
    releaseNotes: firstText(doc, ['body']) || UPDATE_FALLBACK_NOTES,
    releaseDate: published ? published.slice(0, 10) : utcDateText(now),
    server: UPDATE_FALLBACK_REPOSITORY_URL
  };
}

function upToDateInfo() {
  return {
    hasUpdate: false,
    currentVersion: CURRENT_APP_VERSION,
    latestVersion: CURRENT_APP_VERSION,
    downloadUrl: UPDATE_DOWNLOAD_FOLDER_URL,
    platform: UPDATE_PLATFORM,
    releaseNotes: '',
    releaseDate: '',
    server: UPDATE_SERVER_LABEL
  };
}

function withTimestamp(url, millis) {
  return url + (url.indexOf('?') >= 0 ? '&' : '?') + 't=' + millis;
}

// -- fetching --

async function readManifestText(url) {
  if (hasBridge) return invoke('fetch_update_manifest', { url: url });
  const response = await fetch(url, { headers: { Accept: 'application/json' }, cache: 'no-store' });
  if (!response.ok) throw new Error('HTTP ' + response.status);
  return response.text();
}

// What a check says when no source answered: not that the installed
// version is the latest (nobody said so), but why nothing is known.
function checkFailedInfo(reason) {
  return Object.assign(upToDateInfo(), { checkFailed: true, failure: reason });
}

function errorText(e) {
  return e instanceof Error ? e.message : String(e);
}

// Never throws: a source that cannot be had is passed over; with none left
// the result says the check failed, with the first source's reason.
async function fetchUpdateManifest() {
  let reason = '';
  const note = function (text) { if (!reason) reason = text; };
  for (const address of UPDATE_SERVERS) {
    try {
      const text = await readManifestText(withTimestamp(address, Date.now()));
      if (!text) {
        note('the update server sent an empty answer');
        continue;
      }
      const info = updateInfoFromManifest(JSON.parse(text), address, new Date());
      if (info) return info;
      note('the update server named no version');
    } catch (e) {
      console.error('Update server check failed for', address, e);
      note(errorText(e));
    }
  }
  try {
    const response = await fetch(UPDATE_FALLBACK_RELEASE_URL,
      { headers: { Accept: 'application/vnd.github.v3+json' }, cache: 'no-store' });
    if (response.ok) return updateInfoFromRelease(await response.json(), new Date());
  } catch (e) {
    console.error('Fallback release check failed:', e);
  }
  return checkFailedInfo(reason || 'no answer');
}
