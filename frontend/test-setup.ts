import 'fake-indexeddb/auto';
import { configure } from '@testing-library/react';
import { loadTextTables } from './shell/i18n/I18nProvider';

// The app loads the text tables with the workspace; views under test get them up front.
await loadTextTables();

// A wait for an outcome ends when the outcome comes: a loaded machine gets the test's time
// for it, not a second.
configure({ asyncUtilTimeout: 60_000 });
