// Loaded into every node --test file (--import): once a file's tests are done, a child it
// left running (a driver, a browser) cannot keep the file open. Unlike --test-force-exit,
// this ends only the file's own process, so the runner still writes its JUnit report.
import { after } from 'node:test';

if (process.env.NODE_TEST_CONTEXT) {
  after(() => {
    setTimeout(() => process.exit(), 5000).unref();
  });
}
