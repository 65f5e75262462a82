// The records live below the canvas so that node views and other plug-ins can read them.
export * from '../../core/records';
