// placeholder: implemented with its issue
