import 'fake-indexeddb/auto';
import { loadTextTables } from './shell/i18n/I18nProvider';

// The app loads the text tables with the workspace; views under test get them up front.
await loadTextTables();
